#pragma once

#include "core/localization/LocalizationEngine.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/Bundle.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/PseudoLanguage.hpp"
#include "tests/support/app/ShippedResources.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QFile>
#include <QQuickItem>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quorvex::testing {

// The shipped language packs and images, the "echo" and "pseudo" packs, with one language made active.
class TransferWindowTexts {
public:
    explicit TransferWindowTexts(const std::string& language = "en")
    {
        copyShippedResources(bundle_.bundlePath());
        ViewHarness::writeEchoPack(container_.rootDirectory / "custom_languages");
        writePseudoPack(container_.rootDirectory / "custom_languages");
        localization_ = std::make_unique<LocalizationEngine>(container_, language, std::vector<std::string>{"en"},
                                                             std::vector<Bundle>{Bundle(bundle_.bundlePath())});
    }

    [[nodiscard]] LocalizationEngine& localization() { return *localization_; }
    void use(const std::string& language) { localization_->setPreferredLanguage(language, {"en"}); }

private:
    TemporaryFolder folder_;
    TestBundle bundle_;
    SharedContainerStore container_{folder_ / "shared", true, true};
    std::unique_ptr<LocalizationEngine> localization_;
};

// The item of that name below root, through both object and visual children (delegates of
// repeaters and lists hang off their visual parents only).
inline QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (root == nullptr) return nullptr;
    if (auto* found = root->findChild<QQuickItem*>(name)) return found;
    for (auto* child : root->childItems()) {
        if (child->objectName() == name) return child;
        if (auto* found = findItem(child, name)) return found;
    }
    return nullptr;
}

// Whether the item of that name below root is drawn; a missing item fails the test.
inline bool shown(QQuickItem* root, const QString& name)
{
    auto* item = findItem(root, name);
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item != nullptr && item->isVisible();
}

// The drawn items below root that reach past the left or right edge of a window of that width, and
// the texts that spill out of their own item without an ellipsis, by object name or type. What a
// clipping item holds is left out: the clip keeps it in.
inline QStringList itemsPastTheEdges(QQuickItem* root, double windowWidth)
{
    QStringList found;
    if (root == nullptr || !root->isVisible() || root->opacity() == 0) return found;
    const QString name =
        root->objectName().isEmpty() ? QString::fromUtf8(root->metaObject()->className()) : root->objectName();
    const QRectF rect = root->mapRectToScene(QRectF(0, 0, root->width(), root->height()));
    if (rect.left() < -0.5 || rect.right() > windowWidth + 0.5)
        found.append(name + QStringLiteral(" spans ") + QString::number(rect.left()) + QStringLiteral("..") +
                     QString::number(rect.right()));
    const QVariant contentWidth = root->property("contentWidth");
    const QVariant elide = root->property("elide");
    if (contentWidth.isValid() && elide.isValid() && elide.toInt() == 0 && contentWidth.toDouble() > root->width() + 1)
        found.append(name + QStringLiteral(" spills: ") + root->property("text").toString());
    if (root->clip()) return found;
    for (auto* child : root->childItems()) found.append(itemsPastTheEdges(child, windowWidth));
    return found;
}

// The symbol names a view file of that folder of app/ shows ("image://symbol/<name>", or a
// button's or symbol image's `symbol: "<name>"`).
inline QStringList symbolNamesInView(const QString& fileName,
                                     const QString& folder = QStringLiteral("transfer-windows"))
{
    QFile file(QString::fromStdString(testing::sourceFolder() + "/app/") + folder + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
        return {};
    }
    const QString text = QString::fromUtf8(file.readAll());
    QStringList names;
    auto matches = QRegularExpression(QStringLiteral(R"((?:image://symbol/|symbol: "(?!image:))([A-Za-z0-9.]+))"))
                       .globalMatch(text);
    while (matches.hasNext()) names.append(matches.next().captured(1));
    names.removeDuplicates();
    return names;
}

}  // namespace quorvex::testing
