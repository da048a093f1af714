/*
 * Forwards text lookups and the writing direction to the localization engine, keeping no copy of
 * any text, so each call asks the engine again.
 */
#include "app/platform/LocalizedViewModel.hpp"

#include "app/platform/ViewTexts.hpp"
#include "core/localization/LocalizationEngine.hpp"

namespace quorvex {

LocalizedViewModel::LocalizedViewModel(const LocalizationEngine& localization, QObject* parent)
    : QObject(parent), localization_(localization)
{
}

std::string LocalizedViewModel::t(LocalizationKey key) const { return localization_.string(key); }

std::string LocalizedViewModel::t(LocalizationKey key, const std::vector<FormatArgument>& arguments) const
{
    return localization_.string(key, arguments);
}

// QML has only the raw key string, so this overload goes through ViewTexts instead of a
// LocalizationKey.
QString LocalizedViewModel::t(const QString& key, const QVariantList& arguments) const
{
    return ViewTexts::text(localization_, key, arguments);
}

bool LocalizedViewModel::isRTL() const { return localization_.isRTL(); }

}  // namespace quorvex
