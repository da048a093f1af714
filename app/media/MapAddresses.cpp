/*
 * Builds the web map addresses of a position and refuses those that a bad host setting would
 * spoil. The functions without a hosts argument read the settings of the main bundle and call
 * their namesakes with them. Both kinds end in address(), which writes the text, parses it again
 * and compares the host found with the one configured. A failure on the way gives an absent
 * result, not an exception for a missing or malformed settings file.
 */
#include "app/media/MapAddresses.hpp"

#include "core/base/JsonCoding.hpp"
#include "platform/Log.hpp"

#include <QUrl>

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

namespace quorvex {

namespace {

constexpr std::string_view settingsFile = "Media/map_service.json";

// "%.6f" of the POSIX locale; std::to_chars never looks at the process's locale.
std::string sixDecimals(double value)
{
    // The largest double has 309 digits before the point; with a sign, the point and six decimals
    // that makes 317 characters, so 400 are enough. As an example, 2.5 becomes "2.500000".
    std::array<char, 400> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
    if (error != std::errc()) return {};
    return std::string(buffer.data(), end);
}

std::optional<std::string> address(const std::string& host, double latitude, double longitude, int zoom, bool embedded)
{
    if (host.empty()) return std::nullopt;
    const std::string pair = sixDecimals(latitude) + "," + sixDecimals(longitude);
    std::string text = "https://" + host + "/maps?q=" + pair + "&ll=" + pair + "&z=" + std::to_string(zoom);
    if (embedded) text += "&output=embed";
    // Strict mode makes a malformed text invalid, where the tolerant default would try to correct
    // it.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // A host setting with more in it than a host name (and its port) would change what the address
    // means.
    const QString hostAndPort =
        url.port() < 0 ? url.host() : url.host() + QLatin1Char(':') + QString::number(url.port());
    // "maps.example:8443" parses to the same host and port and passes. "maps.example/x" parses to
    // the host "maps.example" alone, differs from the setting and is refused. Case is ignored
    // because QUrl turns host names into lower case.
    if (!url.isValid() || hostAndPort.compare(QString::fromStdString(host), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return text;
}

}  // namespace

std::optional<MapServiceHosts> MapServiceHosts::fromBundle(const Bundle& bundle)
{
    const auto path = bundle.resourcesPath() / settingsFile;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Log::error("media", "Map service settings missing: " + path.string());
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    try {
        // An exception from the parser or from either name ends in the one handler below, so the
        // two hosts come together or not at all.
        const Json json = JsonCoding::parse(text.str());
        return MapServiceHosts{JsonCoding::require<std::string>(json, "embedHost"),
                               JsonCoding::require<std::string>(json, "webHost")};
    } catch (const std::exception& error) {
        Log::error("media", "Map service settings unreadable: " + std::string(error.what()));
        return std::nullopt;
    }
}

namespace MapAddresses {

std::optional<std::string> embedURL(double latitude, double longitude, int zoom, const MapServiceHosts& hosts)
{
    return address(hosts.embedHost, latitude, longitude, zoom, true);
}

std::optional<std::string> externalGoogleMapsURL(double latitude, double longitude, int zoom,
                                                 const MapServiceHosts& hosts)
{
    return address(hosts.webHost, latitude, longitude, zoom, false);
}

std::optional<std::string> embedURL(double latitude, double longitude, int zoom)
{
    const auto hosts = MapServiceHosts::fromBundle(Bundle::main());
    // A failed read was logged by fromBundle() already, so nothing is reported here.
    return hosts ? embedURL(latitude, longitude, zoom, *hosts) : std::nullopt;
}

std::optional<std::string> externalGoogleMapsURL(double latitude, double longitude, int zoom)
{
    const auto hosts = MapServiceHosts::fromBundle(Bundle::main());
    return hosts ? externalGoogleMapsURL(latitude, longitude, zoom, *hosts) : std::nullopt;
}

}  // namespace MapAddresses

}  // namespace quorvex
