#include "app/platform/ViewTexts.hpp"

#include "core/base/JsonCoding.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/localization/LocalizationKey.hpp"

#include <cmath>
#include <vector>

namespace quorvex::ViewTexts {

QString text(const LocalizationEngine& localization, const QString& key, const QVariantList& arguments)
{
    const auto raw = key.toStdString();
    const auto found = fromRawValue<LocalizationKey>(raw);
    if (!found) return key;
    std::vector<FormatArgument> values;
    values.reserve(static_cast<std::size_t>(arguments.size()));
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
        default: values.emplace_back(argument.toString().toStdString());
        }
    }
    auto result = QString::fromStdString(localization.string(*found, values));
    // A right-to-left text that begins with a quoted name in Latin letters would otherwise be
    // laid out left to right.
    if (localization.isRTL()) result.prepend(QChar(0x200F));
    return result;
}

}  // namespace quorvex::ViewTexts
