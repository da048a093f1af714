#include "app/platform/ViewTexts.hpp"

#include "core/base/JsonCoding.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/localization/LocalizationKey.hpp"

#include <QStringList>

#include <cmath>
#include <vector>

namespace quorvex::ViewTexts {

namespace {

// The private-use character that holds a text argument's place (no pack writes them).
QChar standIn(qsizetype index) { return QChar(static_cast<char16_t>(0xE000 + index)); }

bool isKatakana(QChar character)
{
    return (character.unicode() >= 0x30A1 && character.unicode() <= 0x30FA) ||
           (character.unicode() >= 0x30FC && character.unicode() <= 0x30FF);
}

}  // namespace

QString katakanaJoined(const QString& text)
{
    QString joined;
    joined.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        if (index > 0 && isKatakana(text.at(index - 1)) && isKatakana(text.at(index))) joined += wordJoiner;
        joined += text.at(index);
    }
    return joined;
}

QString text(const LocalizationEngine& localization, const QString& key, const QVariantList& arguments)
{
    const auto raw = key.toStdString();
    const auto found = fromRawValue<LocalizationKey>(raw);
    if (!found) return key;
    std::vector<FormatArgument> values;
    values.reserve(static_cast<std::size_t>(arguments.size()));
    QStringList names;
    for (const auto& argument : arguments) {
        switch (argument.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: values.emplace_back(argument.toLongLong()); break;
        case QMetaType::Double:
        case QMetaType::Float: {
            const double number = argument.toDouble();
            if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15)
                values.emplace_back(static_cast<std::int64_t>(number));
            else values.emplace_back(number);
            break;
        }
        default: {
            // A name stands in the text as it is: a stand-in character of its own while the
            // pack's words are joined, put back after.
            names.append(argument.toString());
            values.emplace_back(QString(standIn(names.size() - 1)).toStdString());
        }
        }
    }
    auto result = katakanaJoined(QString::fromStdString(localization.string(*found, values)));
    for (qsizetype index = 0; index < names.size(); ++index) result.replace(standIn(index), names.at(index));
    // A right-to-left text that begins with a quoted name in Latin letters would otherwise be
    // laid out left to right.
    if (localization.isRTL()) result.prepend(QChar(0x200F));
    return result;
}

}  // namespace quorvex::ViewTexts
