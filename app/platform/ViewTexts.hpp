#pragma once

#include <QString>
#include <QVariantList>

namespace quorvex {

class LocalizationEngine;

namespace ViewTexts {

// Japanese breaks a line between any two kana, so a katakana word could be split where a line
// ends: the word joiner keeps such a word whole.
inline constexpr QChar wordJoiner{0x2060};

// The text with a word joiner between each two katakana.
[[nodiscard]] QString katakanaJoined(const QString& text);

// A text by raw key ("transfer.report.saved") with QML's arguments: whole numbers as integers,
// other numbers as fractions, everything else as text, shown as it is. The pack's own katakana
// words are joined. An unknown key comes back as it is.
[[nodiscard]] QString text(const LocalizationEngine& localization, const QString& key,
                           const QVariantList& arguments = {});

}  // namespace ViewTexts

}  // namespace quorvex
