/*
 * Checks the text of the two map addresses, embedded and external, against literal expectations.
 * The parameterized cases pass the hosts in, take both addresses under the locale the test starts
 * with, then again with comma-decimal locales set, and require the same result. The bundle cases
 * instead write a settings file, or pass in odd hosts, and expect either a full address or no
 * value. Process-wide locale state is changed along the way, so it is put back before the results
 * are compared.
 */
#include "app/media/MapAddresses.hpp"
#include "tests/support/CommaDecimalLocale.hpp"
#include "tests/support/TestSupport.hpp"

#include <QLocale>

#include <gtest/gtest.h>

#include <locale>
#include <optional>
#include <string>

namespace quorvex {
namespace {

using testing::TestBundle;

// The two names differ so that an address built from the wrong one of the pair fails the
// comparison.
const MapServiceHosts hosts{"embed.map.test", "www.map.test"};

// Decimal comma and a grouping mark, as a German locale writes numbers.
struct CommaNumbers final : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: 1234.5 would come out as 1.234,5, which is why one case below has a
    // four-digit latitude.
    std::string do_grouping() const override { return "\3"; }
};

struct AddressCase {
    const char* name;
    double latitude;
    double longitude;
    std::optional<int> zoom;  // absent: the operation's default
    std::string embed;
    std::string external;
};

class MapAddressesTests : public ::testing::TestWithParam<AddressCase> {};

// The address of a case at its zoom, or at each operation's usual one.
std::pair<std::optional<std::string>, std::optional<std::string>> addressesOf(const AddressCase& c)
{
    // The usual zooms, 13 and 15, are spelled out here, so the functions' own default arguments
    // are exercised only by the bundle test.
    return {MapAddresses::embedURL(c.latitude, c.longitude, c.zoom.value_or(13), hosts),
            MapAddresses::externalGoogleMapsURL(c.latitude, c.longitude, c.zoom.value_or(15), hosts)};
}

TEST_P(MapAddressesTests, SixDecimalsWithAPointAndSignsWhateverTheLocale)
{
    const auto& c = GetParam();
    const auto plain = addressesOf(c);
    EXPECT_EQ(plain.first, "https://embed.map.test/maps?" + c.embed);
    EXPECT_EQ(plain.second, "https://www.map.test/maps?" + c.external);

    // German numbers everywhere: the C locale (when it can be built here), the C++ one and Qt's.
    const testing::ScopedCommaDecimalLocale german;
    // The locale owns the new facet and frees it with its last copy, so there is no delete. The
    // previous global locale is returned and kept for the restore below.
    const std::locale saved =
        german.active() ? std::locale() : std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto localized = addressesOf(c);
    QLocale::setDefault(QLocale::c());
    if (!german.active()) std::locale::global(saved);
    EXPECT_EQ(localized, plain);
}

// In the last case 1234.56789049 rounds down to 1234.567890, and -0.0000004 rounds to zero but
// keeps its sign as -0.000000. A latitude of 1234 also shows that values are neither clamped nor
// refused for their range.
INSTANTIATE_TEST_SUITE_P(
    Positions, MapAddressesTests,
    ::testing::Values(AddressCase{"Defaults", 47.5, 8.25, std::nullopt,
                                  "q=47.500000,8.250000&ll=47.500000,8.250000&z=13&output=embed",
                                  "q=47.500000,8.250000&ll=47.500000,8.250000&z=15"},
                      AddressCase{"SouthWest", -12.5, -45.25, std::nullopt,
                                  "q=-12.500000,-45.250000&ll=-12.500000,-45.250000&z=13&output=embed",
                                  "q=-12.500000,-45.250000&ll=-12.500000,-45.250000&z=15"},
                      AddressCase{"RoundsToSixDecimalsAndTakesTheZoom", 1234.56789049, -0.0000004, 3,
                                  "q=1234.567890,-0.000000&ll=1234.567890,-0.000000&z=3&output=embed",
                                  "q=1234.567890,-0.000000&ll=1234.567890,-0.000000&z=3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapAddressesBundleTests, HostsComeFromTheBundleAndNothingIsMadeWithoutThem)
{
    TestBundle bundle;
    // No settings file: no address, nothing opened elsewhere by guesswork.
    EXPECT_EQ(MapAddresses::embedURL(47.5, 8.25), std::nullopt);
    EXPECT_EQ(MapAddresses::externalGoogleMapsURL(47.5, 8.25), std::nullopt);

    // The file appears only after two calls have already found nothing, so an earlier miss must
    // not be remembered.
    const auto settings = bundle.bundlePath() / "Contents/Resources/Media/map_service.json";
    testing::writeFile(settings, R"({"embedHost": "map.invalid", "webHost": "www.map.test"})");
    EXPECT_EQ(MapAddresses::embedURL(47.5, 8.25),
              "https://map.invalid/maps?q=47.500000,8.250000&ll=47.500000,8.250000&z=13&output=embed");
    EXPECT_EQ(MapAddresses::externalGoogleMapsURL(47.5, 8.25),
              "https://www.map.test/maps?q=47.500000,8.250000&ll=47.500000,8.250000&z=15");

    struct Broken {
        const char* settings;
    };
    // The first text has a usable embed host yet still yields no embed address: both hosts have to
    // be present. The last has a number where a string belongs.
    for (const auto& [text] : {Broken{R"({"embedHost": "map.invalid"})"}, Broken{"not json"},
                               Broken{R"({"embedHost": 3, "webHost": "www.map.test"})"}}) {
        SCOPED_TRACE(text);
        testing::writeFile(settings, text);
        EXPECT_EQ(MapAddresses::embedURL(47.5, 8.25), std::nullopt);
    }
}

TEST(MapAddressesBundleTests, AHostSettingThatIsNoPlainHostMakesNoAddress)
{
    // Each of these would change the meaning of the address if pasted in: a slash moves the path,
    // an @ turns the front into user information, and 99999 lies above the highest port, 65535.
    for (const char* host :
         {"", "evil.test/path?", "user@www.map.test", "www.map .test", "www.map.test:", "www.map.test:99999"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(MapAddresses::externalGoogleMapsURL(1, 2, 15, MapServiceHosts{host, host}), std::nullopt);
    }
}

TEST(MapAddressesBundleTests, AHostSettingMayNameAPort)
{
    EXPECT_EQ(MapAddresses::embedURL(1, 2, 13, MapServiceHosts{"127.0.0.1:8443", "127.0.0.1:8443"}),
              "https://127.0.0.1:8443/maps?q=1.000000,2.000000&ll=1.000000,2.000000&z=13&output=embed");
}

}  // namespace
}  // namespace quorvex
