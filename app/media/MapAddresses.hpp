#pragma once

#include "platform/Bundle.hpp"

#include <optional>
#include <string>

namespace quorvex {

// The hosts of the web map service: its embeddable page and its regular page. They are settings
// of the bundle, "Resources/Media/map_service.json": {"embedHost": ..., "webHost": ...}, each a host
// name with an optional port ("maps.example:8443").
struct MapServiceHosts {
    std::string embedHost;
    std::string webHost;

    // The bundle's settings; absent (and logged) when the file is missing or malformed.
    [[nodiscard]] static std::optional<MapServiceHosts> fromBundle(const Bundle& bundle);

    bool operator==(const MapServiceHosts&) const = default;
};

// The addresses of a GPS position on the web map: "https://<host>/maps?q=<lat>,<lon>&ll=<lat>,<lon>&z=<zoom>",
// the embeddable page ending with "&output=embed". Coordinates have six decimals and a point,
// whatever the locale. Absent when the text is no valid address or the hosts are unknown.
namespace MapAddresses {

[[nodiscard]] std::optional<std::string> embedURL(double latitude, double longitude, int zoom,
                                                  const MapServiceHosts& hosts);
[[nodiscard]] std::optional<std::string> externalGoogleMapsURL(double latitude, double longitude, int zoom,
                                                               const MapServiceHosts& hosts);

// The same with the hosts of the main bundle, read on each call.
[[nodiscard]] std::optional<std::string> embedURL(double latitude, double longitude, int zoom = 13);
[[nodiscard]] std::optional<std::string> externalGoogleMapsURL(double latitude, double longitude, int zoom = 15);

}  // namespace MapAddresses

}  // namespace quorvex
