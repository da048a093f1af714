/*
 * Pins down how the settings record is stored as JSON and how the values derived from it are
 * limited. The coding tests share changedSettings(), a record whose fields all differ from their
 * defaults, and push it through encoding and decoding with single keys removed, nulled or spoiled.
 * Decoding is lenient about absent and null keys but strict about present values of the wrong
 * kind. Out-of-range numbers are stored untouched, and only the effective... accessors bring them
 * into range.
 */
#include "core/model/AppSettings.hpp"

#include "tests/support/RawValueExpectations.hpp"
#include "tests/support/RoundTrip.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvex {
namespace {

using testing::expectRoundTrip;
using testing::keysOf;
using testing::with;
using testing::without;

// Typed as 64 bits so that products such as 1024 * MiB, and the division of int64Max further down,
// are not computed in int.
constexpr std::int64_t MiB = 1024 * 1024;
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

// Every one of the thirty fields away from its default.
AppSettings changedSettings()
{
    // A field added to AppSettings needs a line here too, and the counts of 30 below must follow.
    // The per-key decoding test relies on no field being left at its default, because a default
    // there could not be told from a kept value.
    AppSettings s;
    s.preferredLanguageCode = "de";
    s.conflictStrategy = ConflictResolutionStrategy::replaceWithTrash;
    s.showCutBadgeInFinder = false;
    s.dimCutIcons = false;
    s.showUndoInContextMenu = false;
    s.showNewFileMenu = false;
    s.showCopyPathMenu = false;
    s.showQuickUtilitiesMenu = false;
    s.showQuickSendMenu = false;
    s.showPermanentDeleteMenu = false;
    s.playSoundOnComplete = false;
    s.showNotifications = false;
    s.autoClearCutAfterPaste = false;
    s.launchAtLogin = false;
    s.speedProfile = TransferSpeedProfile::verified;
    // Negative on purpose, like maxHistoryEntries below: the record must carry such a number
    // through JSON without clamping it.
    s.maxConcurrentFileWorkers = -2;
    s.useInstantAPFSClone = false;
    s.verifyTransfersWithChecksum = true;
    s.showTransferProgressHUD = false;
    s.autoCloseTransferHUD = false;
    // Zero is a change here, since the default is 5.
    s.progressHUDThresholdMB = 0;
    s.queueConcurrentTransfers = false;
    s.preventSleepDuringTransfers = false;
    s.ejectExternalVolumeOnComplete = true;
    s.enableSmartExclusions = true;
    s.excludedPatterns = {"*.tmp", "build"};
    s.favoriteDestinations = {FavoriteDestination("/home/me/Work"), FavoriteDestination("/mnt/usb", "Stick")};
    s.shortcuts.applyPreset(FinderShortcutPreset::controlCommand);
    s.shortcuts.enableFinderShortcuts = false;
    // One template of its own and one copy of a built-in. The next line switches off the copy, at
    // index 1, so a stored isEnabled of false goes through the round trip as well.
    s.templates = {NewFileTemplate("Todo", "todo"), NewFileTemplate::builtInDefaults()[3]};
    s.templates[1].isEnabled = false;
    s.maxHistoryEntries = -5;
    return s;
}

TEST(SettingsEnumerations, RawValuesAreTheCaseNames)
{
    using C = ConflictResolutionStrategy;
    testing::expectRawValues<C>({{C::ask, "ask"},
                                 {C::replaceIfNewer, "replaceIfNewer"},
                                 {C::autoRename, "autoRename"},
                                 {C::skip, "skip"},
                                 {C::replaceWithTrash, "replaceWithTrash"}});
    // Matching is exact: a capital letter, the mere beginning of a name and the empty string must
    // all find no case.
    testing::expectNoCase<C>({"Ask", "replace", ""});
    using P = TransferSpeedProfile;
    testing::expectRawValues<P>({{P::turbo, "turbo"}, {P::balanced, "balanced"}, {P::verified, "verified"}});
    testing::expectNoCase<P>({"Turbo", "fast", ""});
}

TEST(TransferSpeedProfile, BufferSizeGrowsWithTheFileExceptWhenBalanced)
{
    using P = TransferSpeedProfile;
    struct Case {
        P profile;
        std::int64_t bytes;
        std::int64_t buffer;
    };
    // The turbo rows sit on both sides of each step, and a step belongs to the larger buffer: 16
    // MiB - 1 bytes still gives 4 MiB while exactly 16 MiB gives 8, and 128 MiB - 1 gives 8 while
    // 128 MiB gives 16. Balanced stays at 4 MiB even for a 1024 MiB file. A negative size falls
    // into the smallest step.
    const Case cases[] = {
        {P::turbo, 16 * MiB - 1, 4 * MiB}, {P::turbo, 16 * MiB, 8 * MiB},      {P::turbo, 128 * MiB - 1, 8 * MiB},
        {P::turbo, 128 * MiB, 16 * MiB},   {P::verified, 16 * MiB, 8 * MiB},   {P::verified, int64Max, 16 * MiB},
        {P::balanced, 0, 4 * MiB},         {P::balanced, 1024 * MiB, 4 * MiB}, {P::turbo, -1, 4 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.profile)) + " " + std::to_string(c.bytes));
        EXPECT_EQ(TransferSpeedProfiles::bufferSize(c.profile, c.bytes), c.buffer);
    }
    EXPECT_EQ(TransferSpeedProfiles::maxParallelFiles(P::turbo), 4);
    EXPECT_EQ(TransferSpeedProfiles::maxParallelFiles(P::balanced), 2);
    EXPECT_EQ(TransferSpeedProfiles::maxParallelFiles(P::verified), 2);
}

TEST(AppSettingsCoding, DefaultRecordIsWrittenWithItsThirtyKeys)
{
    const Json written = AppSettings{};
    // Holds 28 of the 30 keys. The other two, shortcuts and templates, are nested records and are
    // compared further down with the encoding of their own defaults.
    const Json expectedScalars = Json::parse(R"({
        "preferredLanguageCode": "system", "conflictStrategy": "ask", "showCutBadgeInFinder": true,
        "dimCutIcons": true, "showUndoInContextMenu": true, "showNewFileMenu": true, "showCopyPathMenu": true,
        "showQuickUtilitiesMenu": true, "showQuickSendMenu": true, "showPermanentDeleteMenu": true,
        "playSoundOnComplete": true, "showNotifications": true, "autoClearCutAfterPaste": true,
        "launchAtLogin": true, "speedProfile": "turbo", "maxConcurrentFileWorkers": 0, "useInstantAPFSClone": true,
        "verifyTransfersWithChecksum": false, "showTransferProgressHUD": true, "autoCloseTransferHUD": true,
        "progressHUDThresholdMB": 5, "queueConcurrentTransfers": true, "preventSleepDuringTransfers": true,
        "ejectExternalVolumeOnComplete": false, "enableSmartExclusions": false,
        "excludedPatterns": [".DS_Store", "Thumbs.db", "node_modules", ".git"], "favoriteDestinations": [],
        "maxHistoryEntries": 50
    })");
    // The loop below looks up only the keys listed above, so an additional key in the output would
    // pass it unnoticed. The count catches that.
    EXPECT_EQ(written.size(), 30u);
    for (const auto& [key, value] : expectedScalars.items()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(written.at(key), value);
    }
    EXPECT_EQ(written.at("shortcuts"), Json(ShortcutPreferences{}));
    EXPECT_EQ(written.at("templates"), Json(NewFileTemplate::builtInDefaults()));
    EXPECT_EQ(AppSettings::systemLanguageCode, "system");
}

TEST(AppSettingsCoding, RecordsRoundTripUnchanged)
{
    expectRoundTrip(AppSettings{});
    expectRoundTrip(changedSettings());
    // Stored values outside what the application offers are kept, not clamped.
    auto extreme = changedSettings();
    // The two ends of the 64-bit range show that the numbers survive exactly, without a detour
    // through a floating-point value that would round int64Max.
    extreme.maxConcurrentFileWorkers = std::numeric_limits<std::int64_t>::min();
    extreme.progressHUDThresholdMB = int64Max;
    // An empty list has to be written out as an empty array. Were its key left out, decoding would
    // bring the default patterns and templates back and the round trip would fail.
    extreme.excludedPatterns.clear();
    extreme.templates.clear();
    expectRoundTrip(extreme);
}

TEST(AppSettingsCoding, MissingOrNullKeysTakeTheirDefaultsAndOthersStay)
{
    EXPECT_EQ(JsonCoding::decode<AppSettings>(Json::object()), AppSettings{});
    const Json changed = changedSettings();
    const Json defaults = AppSettings{};
    const auto allChanged = JsonCoding::decode<AppSettings>(changed);
    // Stops here if a key is not written at all, because the loop would then silently skip that
    // field.
    ASSERT_EQ(keysOf(changed).size(), 30u);
    for (const auto& key : keysOf(changed)) {
        SCOPED_TRACE(key);
        // The expected record has one key set to its default and the other 29 still changed. For
        // progressHUDThresholdMB the stored 0 becomes 5, and both removing the key and setting it
        // to null must lead to this same record.
        const auto expected = JsonCoding::decode<AppSettings>(with(changed, key, defaults[key]));
        // Guards the comparison itself: if changedSettings() left this field at its default, the
        // two checks below would pass even when decoding ignored the rule.
        EXPECT_NE(expected, allChanged) << "the field is at its default already";
        EXPECT_EQ(JsonCoding::decode<AppSettings>(without(changed, key)), expected);
        EXPECT_EQ(JsonCoding::decode<AppSettings>(with(changed, key, nullptr)), expected);
    }
    // These two fields have opposite defaults, so together they show that null means "use the
    // default" and not "false".
    EXPECT_FALSE(
        JsonCoding::decode<AppSettings>(Json{{"verifyTransfersWithChecksum", nullptr}}).verifyTransfersWithChecksum);
    EXPECT_TRUE(JsonCoding::decode<AppSettings>(Json{{"showNotifications", nullptr}}).showNotifications);
    // Only a missing list brings the defaults back; an empty one stays empty.
    const auto emptied = JsonCoding::decode<AppSettings>(
        Json{{"excludedPatterns", Json::array()}, {"templates", Json::array()}, {"unknownKey", "ignored"}});
    EXPECT_TRUE(emptied.excludedPatterns.empty());
    EXPECT_TRUE(emptied.templates.empty());
}

TEST(AppSettingsCoding, PresentValueThatDoesNotDecodeFailsTheWholeRecord)
{
    const Json document = changedSettings();
    // A copy of the list whose first entry loses its path while the second stays intact: one bad
    // element is enough to reject the record.
    auto favoriteWithoutPath = document["favoriteDestinations"];
    favoriteWithoutPath[0].erase("path");
    // Apart from the last, each case spoils a single key of an otherwise complete document, so the
    // error can be traced to that key. 18446744073709551615 is the largest unsigned 64-bit number
    // and does not fit the signed field, so it must be refused and not wrap to -1.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"unknown conflict strategy", with(document, "conflictStrategy", "Ask")},
        {"unknown speed profile", with(document, "speedProfile", "fast")},
        {"history limit with a fraction", with(document, "maxHistoryEntries", 1.5)},
        {"history limit as Boolean", with(document, "maxHistoryEntries", true)},
        {"worker count as text", with(document, "maxConcurrentFileWorkers", "4")},
        {"threshold beyond 64 bits", with(document, "progressHUDThresholdMB", 18446744073709551615ULL)},
        {"switch as number", with(document, "showNotifications", 1)},
        {"switch as text", with(document, "dimCutIcons", "true")},
        {"language as number", with(document, "preferredLanguageCode", 5)},
        {"pattern not a string", with(document, "excludedPatterns", Json::array({"*.tmp", 3}))},
        {"favourite lacking its path", with(document, "favoriteDestinations", favoriteWithoutPath)},
        {"shortcut lacking its key code", with(document, "shortcuts", Json{{"cut", Json{{"modifiers", 1}}}})},
        {"template lacking keys", with(document, "templates", Json::array({Json::object()}))},
        {"not an object", Json::array()},
    };
    for (const auto& [name, json] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW((void)JsonCoding::decode<AppSettings>(json), DecodingError);
    }
    // A whole number written with a fraction part of zero is still that number.
    EXPECT_EQ(JsonCoding::decode<AppSettings>(Json{{"maxHistoryEntries", 20.0}}).maxHistoryEntries, 20);
}

TEST(AppSettings, ExclusionsAndTemplatesInUse)
{
    // The list already holds the four default patterns, but the switch is off by default, so none
    // of them is active yet.
    AppSettings settings;
    EXPECT_TRUE(settings.activeExcludedPatterns().empty());
    settings.enableSmartExclusions = true;
    EXPECT_EQ(settings.activeExcludedPatterns(), AppSettings::defaultExcludedPatterns());
    EXPECT_EQ(AppSettings::defaultExcludedPatterns(),
              (std::vector<std::string>{".DS_Store", "Thumbs.db", "node_modules", ".git"}));

    EXPECT_EQ(settings.enabledTemplates(), NewFileTemplate::builtInDefaults());
    // Filtering keeps the order. With indices 0 and 4 switched off, the built-ins 1, 2, 3, 5 and 6
    // remain, so the front is the former index 1 and position 3 is the former index 5.
    settings.templates[0].isEnabled = false;
    settings.templates[4].isEnabled = false;
    const auto enabled = settings.enabledTemplates();
    ASSERT_EQ(enabled.size(), 5u);
    EXPECT_EQ(enabled.front().id, "builtin.md");
    EXPECT_EQ(enabled[3].id, "builtin.html");
}

TEST(AppSettings, EffectiveLimitsAreSafeToUseAsSizes)
{
    struct Case {
        std::int64_t stored;
        std::int64_t history;
        std::int64_t thresholdBytes;
    };
    // The history limit is the stored value with negatives raised to 0. The threshold is raised to
    // at least 1 MB, then multiplied by MiB and capped at int64Max. int64Max / MiB is
    // 8796093022207, whose product still fits; one more would give 2^63, one past the maximum, so
    // the result is capped.
    const Case cases[] = {
        {50, 50, 50 * MiB},
        {5, 5, 5 * MiB},
        {1, 1, MiB},
        {0, 0, MiB},
        {-3, 0, MiB},
        {std::numeric_limits<std::int64_t>::min(), 0, MiB},
        {int64Max / MiB, int64Max / MiB, (int64Max / MiB) * MiB},
        {int64Max / MiB + 1, int64Max / MiB + 1, int64Max},
        {int64Max, int64Max, int64Max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        AppSettings settings;
        settings.maxHistoryEntries = c.stored;
        settings.progressHUDThresholdMB = c.stored;
        EXPECT_EQ(settings.effectiveMaxHistoryEntries(), c.history);
        EXPECT_EQ(settings.effectiveProgressHUDThresholdBytes(), c.thresholdBytes);
        // The stored values themselves are left as they are.
        EXPECT_EQ(settings.maxHistoryEntries, c.stored);
    }
}

}  // namespace
}  // namespace quorvex
