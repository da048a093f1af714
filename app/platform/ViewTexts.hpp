#pragma once

#include <QString>
#include <QVariantList>

namespace quorvex {

class LocalizationEngine;

namespace ViewTexts {

// A text by raw key ("transfer.report.saved") with QML's arguments: whole numbers as integers,
// other numbers as fractions, everything else as text. An unknown key comes back as it is.
[[nodiscard]] QString text(const LocalizationEngine& localization, const QString& key,
                           const QVariantList& arguments = {});

}  // namespace ViewTexts

}  // namespace quorvex
