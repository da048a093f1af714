#pragma once

#include "core/localization/LocalizationKey.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <string>
#include <vector>

namespace quorvex {

class LocalizationEngine;
struct FormatArgument;

// The base of every view model whose view shows texts: the texts of the active language, for the
// code and, by raw key, for the view, and the writing direction. The engine outlives the model.
// Main thread only.
class LocalizedViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRTL READ isRTL NOTIFY textsChanged)

public:
    explicit LocalizedViewModel(const LocalizationEngine& localization, QObject* parent = nullptr);

    [[nodiscard]] const LocalizationEngine& localization() const { return localization_; }

    [[nodiscard]] std::string t(LocalizationKey key) const;
    [[nodiscard]] std::string t(LocalizationKey key, const std::vector<FormatArgument>& arguments) const;
    // For the view: a text by raw key ("transfer.report.saved") with QML's arguments; an unknown
    // key comes back as it is.
    Q_INVOKABLE QString t(const QString& key, const QVariantList& arguments = {}) const;
    [[nodiscard]] bool isRTL() const;

signals:
    // The language changed: the view reads its texts and writing direction again.
    void textsChanged();

private:
    const LocalizationEngine& localization_;
};

}  // namespace quorvex
