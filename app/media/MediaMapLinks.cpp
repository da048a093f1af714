/*
 * Turns image positions into map addresses and hands addresses to the workspace, which opens them.
 * QML passes a summary that is first looked up in the selection, or a followed link that must pass
 * a check of its form. The loading flag is only stored and announced here; callers set it.
 */
#include "app/media/MediaMapLinks.hpp"

#include "app/media/MapAddresses.hpp"
#include "app/media/MediaSelection.hpp"
#include "app/platform/Workspace.hpp"
#include "platform/Log.hpp"

#include <QUrl>

#include <string>
#include <utility>

namespace quorvex {

namespace {

constexpr std::string_view logCategory = "media";

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

MediaMapLinks::MediaMapLinks(const MediaSelection& selection, std::shared_ptr<Workspace> workspace, QObject* parent)
    : QObject(parent), selection_(selection), workspace_(std::move(workspace))
{
}

void MediaMapLinks::setMapLoading(bool loading)
{
    if (isMapLoading_ == loading) return;
    isMapLoading_ = loading;
    emit isMapLoadingChanged();
}

void MediaMapLinks::openLocationInMaps(const ImageMetadataSummary& summary)
{
    // Tests presence, not value, so a latitude or longitude of 0 still counts as a position.
    if (!summary.gpsLatitude || !summary.gpsLongitude) return;
    const auto url = MapAddresses::externalGoogleMapsURL(*summary.gpsLatitude, *summary.gpsLongitude);
    if (url && workspace_ != nullptr) workspace_->openURL(*url);
}

void MediaMapLinks::openLocationInMaps(const QVariant& summary)
{
    if (const auto found = selection_.summaryNamed(summary)) openLocationInMaps(*found);
}

QString MediaMapLinks::embedURL(double latitude, double longitude, int zoom) const
{
    return qt(MapAddresses::embedURL(latitude, longitude, zoom).value_or(std::string()));
}

QString MediaMapLinks::externalGoogleMapsURL(double latitude, double longitude, int zoom) const
{
    return qt(MapAddresses::externalGoogleMapsURL(latitude, longitude, zoom).value_or(std::string()));
}

void MediaMapLinks::openExternalLink(const QString& url)
{
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        if (!url.isEmpty()) Log::info(logCategory, "A map link that is no web address was not opened");
        return;
    }
    if (workspace_ != nullptr) workspace_->openURL(address.toString(QUrl::FullyEncoded).toStdString());
}

}  // namespace quorvex
