#include "app/controls/Typography.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace quorvex {

namespace {

// A font's size in points, also when it was given in pixels (at the 96 dpi of a point of 4/3 px).
double points(const QFont& font)
{
    if (font.pointSizeF() > 0) return font.pointSizeF();
    return font.pixelSize() > 0 ? font.pixelSize() * 0.75 : 0;
}

double halfPoints(double size) { return std::round(size * 2) / 2; }

}  // namespace

Typography::Typography(QObject* parent) : QObject(parent), sizes_(systemSizes())
{
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
}

TypeSizes Typography::sizesFor(const QFont& general, const QFont& smallestReadable)
{
    // Below 9 points no desktop text is comfortable; a theme that says less is taken as 9.
    const double smallest = std::max(points(smallestReadable), 9.0);
    const double body = std::max(points(general), smallest);
    TypeSizes sizes;
    sizes.body = body;
    sizes.headline = body;
    sizes.caption = std::max(halfPoints(body - 1), smallest);
    sizes.title = halfPoints(body * 1.3);
    return sizes;
}

TypeSizes Typography::systemSizes()
{
    return sizesFor(QGuiApplication::font(), QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont));
}

int Typography::pixels(double size) const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96;
    return static_cast<int>(std::lround(size * dpi / 72));
}

bool Typography::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ApplicationFontChange && watched == QCoreApplication::instance()) {
        const auto sizes = systemSizes();
        if (sizes != sizes_) {
            sizes_ = sizes;
            emit changed();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quorvex
