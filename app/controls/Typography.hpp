#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QObject>

namespace quorvex {

// The four text sizes of every window, in points, from the system's fonts: body is the
// system's general font, a caption is a point smaller but never under the system's smallest
// readable font, a headline is the body size (views make it semibold), a title larger.
struct TypeSizes {
    double title = 0;
    double headline = 0;
    double body = 0;
    double caption = 0;

    bool operator==(const TypeSizes&) const = default;
};

class Typography final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double title READ title NOTIFY changed)
    Q_PROPERTY(double headline READ headline NOTIFY changed)
    Q_PROPERTY(double body READ body NOTIFY changed)
    Q_PROPERTY(double caption READ caption NOTIFY changed)

public:
    explicit Typography(QObject* parent = nullptr);

    // The sizes for that general font and smallest readable font.
    [[nodiscard]] static TypeSizes sizesFor(const QFont& general, const QFont& smallestReadable);
    // The sizes for the application's fonts now.
    [[nodiscard]] static TypeSizes systemSizes();

    [[nodiscard]] const TypeSizes& sizes() const { return sizes_; }
    [[nodiscard]] double title() const { return sizes_.title; }
    [[nodiscard]] double headline() const { return sizes_.headline; }
    [[nodiscard]] double body() const { return sizes_.body; }
    [[nodiscard]] double caption() const { return sizes_.caption; }
    // Pixels of a text of that point size on the screen, for a symbol beside the text.
    Q_INVOKABLE [[nodiscard]] int pixels(double points) const;

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TypeSizes sizes_;
};

}  // namespace quorvex
