/*
 * Pins the enum of localization keys from several sides, so that adding, moving, dropping or
 * respelling a key fails a test until the expected tables are changed with it. One group of tests
 * walks allCases and checks count, uniqueness, spelling, positions and the runs of equal prefixes;
 * another ties enum names to raw text; the rest cover lookup, JSON coding and the two ordered
 * sub-lists. The tests share no state and can run in any order. The tables depend on one another,
 * though: one inserted key changes the total, a run length and the positions after it.
 */
#include "core/localization/LocalizationKey.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

// Both directions are walked for the whole list: rawValue gives the text, fromRawValue must give
// the same key back. An empty result compares unequal to a key, so a failed lookup fails the check
// as well.
TEST(LocalizationKeyTests, HoldsFourHundredDistinctKeysThatRoundTrip)
{
    const auto cases = allCases<LocalizationKey>();
    // ASSERT leaves the test on a wrong count, so front() and back() are not reached with an empty
    // list. The run lengths in KeysFollowTheRunsOfTheirPrefixes add up to the same 485, so both
    // must change together.
    ASSERT_EQ(cases.size(), 485u);
    EXPECT_EQ(cases.front(), LocalizationKey::appTagline);
    EXPECT_EQ(cases.back(), LocalizationKey::navMakerLink);

    // The set holds views, not copies, so rawValue must return text that outlives the loop body.
    std::set<std::string_view> seen;
    for (const auto key : cases) {
        const auto raw = rawValue(key);
        // insert() reports false in second when the text is already there, which names the later
        // of two keys that share a raw value.
        EXPECT_TRUE(seen.insert(raw).second) << "duplicate raw key " << raw;
        EXPECT_EQ(fromRawValue<LocalizationKey>(raw), key) << raw;
    }
}

TEST(LocalizationKeyTests, RawKeysHaveTheDottedLowerCaseForm)
{
    for (const auto key : allCases<LocalizationKey>()) {
        const std::string raw(rawValue(key));
        // Dots separate segments, so the count starts at one: "menu.cut.single" has two dots and
        // three segments.
        int segments = 1;
        // A dot at either end leaves an empty segment that the look-ahead in the loop can't see;
        // the loop covers doubled dots inside the key.
        bool emptySegment = raw.front() == '.' || raw.back() == '.';
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '.') {
                ++segments;
                // The bound keeps the look-ahead inside the string when the last character is a
                // dot, a case already caught before the loop.
                if (i + 1 < raw.size() && raw[i + 1] == '.') emptySegment = true;
            } else {
                // Digits and underscores are allowed within a segment, as in
                // "menu.checksum.copy_sha256"; an upper-case letter, a space or a hyphen fails.
                EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << raw;
            }
        }
        EXPECT_FALSE(emptySegment) << raw;
        // At least one dot is required, so a bare prefix is no valid key;
        // "settings.launch_at_login.open_settings" has three segments, as underscores don't split.
        EXPECT_GE(segments, 2) << raw;
        EXPECT_LE(segments, 4) << raw;
    }
}

TEST(LocalizationKeyTests, KeysStandInTheirDeclaredPositions)
{
    // Samples of the zero-based order, mostly at the edges of groups. The single "app" key takes 0
    // and the 47 "menu" keys take 1 to 47, so "badge.cut.label" must stand at 48. A key inserted
    // before a sample shifts that sample and the later ones by one. The list has to reach position
    // 401 for the last row.
    const std::vector<std::pair<std::size_t, std::string_view>> expected = {
        {0, "app.tagline"},
        {1, "menu.cut.single"},
        {46, "menu.checksum.verify_clipboard"},
        {47, "menu.open_app"},
        {48, "badge.cut.label"},
        {100, "templates.add.title"},
        {199, "transfer.title.copying"},
        {200, "transfer.status.scanning"},
        {278, "exif.category.gps"},
        {283, "exif.category.general"},
        {346, "organize.folder.screenshots"},
        {356, "organize.folder.other"},
        {357, "feedback.cut_staged"},
        {401, "error.undo_occupied"},
    };
    const auto cases = allCases<LocalizationKey>();
    for (const auto& [position, raw] : expected) {
        EXPECT_EQ(rawValue(cases[position]), raw) << "position " << position;
        // Checks the inverse as well: position() must return the index at which allCases lists the
        // key.
        EXPECT_EQ(LocalizationKeys::position(cases[position]), position);
    }
}

// The list in runs of one prefix: a key moved into the wrong run or dropped shows up here.
TEST(LocalizationKeyTests, KeysFollowTheRunsOfTheirPrefixes)
{
    // Order matters as much as length. A prefix that comes back later gets a row of its own, as
    // "action" does with 3, then 1 after "queue", then 2 after "folders". A new key therefore
    // raises the count of the run it lands in, or splits that run in two when its prefix differs.
    // Swapping two keys inside one run goes unnoticed here; the position samples catch that just
    // for the rows they list.
    const std::vector<std::pair<std::string, int>> expectedRuns = {
        {"app", 1},       {"menu", 47},     {"badge", 2},      {"nav", 5},       {"overview", 2},
        {"setup", 9},     {"action", 3},    {"queue", 4},      {"action", 1},    {"folders", 8},
        {"action", 2},    {"history", 12},  {"action", 2},     {"templates", 6}, {"action", 1},
        {"template", 1},  {"settings", 8},  {"conflict", 23},  {"settings", 18}, {"shortcut", 24},
        {"settings", 2},  {"speed", 3},     {"settings", 14},  {"transfer", 15}, {"quit", 4},
        {"transfer", 14}, {"checksum", 11}, {"utility", 1},    {"menubar", 5},   {"drop_shelf", 9},
        {"media", 4},     {"exif", 26},     {"menubar", 1},    {"exif", 1},      {"convert", 8},
        {"media", 2},     {"feedback", 3},  {"rename", 32},    {"organize", 1},  {"menubar", 1},
        {"organize", 21}, {"feedback", 9},  {"new_folder", 4}, {"error", 3},     {"permanent_delete", 6},
        {"feedback", 8},  {"error", 10},    {"transfer", 1},   {"error", 4},     {"setup", 1},
        {"shortcut", 5},  {"error", 3},     {"feedback", 3},   {"error", 58},    {"transfer", 1},
        {"template", 3},  {"feedback", 3},  {"error", 4},      {"nav", 2},
    };
    std::vector<std::pair<std::string, int>> runs;
    for (const auto key : allCases<LocalizationKey>()) {
        const std::string_view raw = rawValue(key);
        // Without a dot, find() gives npos and substr() returns the whole text, so such a key
        // would count under its full name.
        const std::string prefix(raw.substr(0, raw.find('.')));
        // Just the last run is compared, not earlier ones, which is what keeps separated groups of
        // the same prefix apart. The empty() test must come first, since back() needs an element.
        if (!runs.empty() && runs.back().first == prefix) ++runs.back().second;
        else runs.emplace_back(prefix, 1);
    }
    EXPECT_EQ(runs, expectedRuns);
}

TEST(LocalizationKeyTests, IrregularCaseNamesCarryTheirRawKeys)
{
    // In these rows the raw key can't be had by splitting the enum name at its capitals: words are
    // reordered (menuAddToCutShelf is "menu.shelf.add_cut"), dropped, shortened (DifferentSize
    // becomes "diff_size"), or written as capitals such as PDF and YMDHM. A renamed enum case must
    // keep its raw text here, because the language packs are looked up by that text.
    const std::vector<std::pair<LocalizationKey, std::string_view>> irregular = {
        {LocalizationKey::menuAddToCutShelf, "menu.shelf.add_cut"},
        {LocalizationKey::menuAddToCopyShelf, "menu.shelf.add_copy"},
        {LocalizationKey::menuPasteCopyHereSingle, "menu.paste_copy.single"},
        {LocalizationKey::menuPasteCopyHereMultiple, "menu.paste_copy.multiple"},
        {LocalizationKey::menuPathFileURL, "menu.path.file_url"},
        {LocalizationKey::menuAddFavoriteDestination, "menu.favorite.add"},
        {LocalizationKey::menuRemoveFavoriteDestination, "menu.favorite.remove"},
        {LocalizationKey::menuAddToDropShelf, "menu.drop_shelf.add"},
        {LocalizationKey::menuExifCleaner, "menu.media.exif_cleaner"},
        {LocalizationKey::menuConvertImages, "menu.media.convert_images"},
        {LocalizationKey::menuMergePDF, "menu.media.merge_pdf"},
        {LocalizationKey::menuBatchRename, "menu.utility.batch_rename"},
        {LocalizationKey::menuOrganizeFolder, "menu.utility.organize_folder"},
        {LocalizationKey::menuOrganizeDesktop, "menu.utility.organize_desktop"},
        {LocalizationKey::menuGroupIntoFolder, "menu.utility.group_folder"},
        {LocalizationKey::menuFlattenFolder, "menu.utility.flatten_folder"},
        {LocalizationKey::menuOpenInTerminal, "menu.utility.open_terminal"},
        {LocalizationKey::menuChecksumCopySHA256, "menu.checksum.copy_sha256"},
        {LocalizationKey::menuChecksumCopyMD5, "menu.checksum.copy_md5"},
        {LocalizationKey::conflictBadgeDifferentSize, "conflict.badge.diff_size"},
        {LocalizationKey::settingsOpenLoginItems, "settings.launch_at_login.open_settings"},
        {LocalizationKey::settingsSpeedProfileLabel, "settings.speed.label"},
        {LocalizationKey::speedProfileTurbo, "speed.turbo"},
        {LocalizationKey::speedProfileBalanced, "speed.balanced"},
        {LocalizationKey::speedProfileVerified, "speed.verified"},
        {LocalizationKey::settingsToggleAPFSClone, "settings.toggle.apfs_clone"},
        {LocalizationKey::settingsToggleShowHUD, "settings.toggle.show_hud"},
        {LocalizationKey::settingsToggleAutoCloseHUD, "settings.toggle.auto_close_hud"},
        {LocalizationKey::transferToggleEjectWhenDone, "transfer.toggle.eject_done"},
        {LocalizationKey::transferSleepProtectedBadge, "transfer.badge.sleep_protected"},
        {LocalizationKey::checksumCopyAction, "checksum.action.copy"},
        {LocalizationKey::checksumSaveManifest, "checksum.action.save_manifest"},
        {LocalizationKey::checksumMatch, "checksum.status.match"},
        {LocalizationKey::checksumMismatch, "checksum.status.mismatch"},
        {LocalizationKey::checksumInvalidInput, "checksum.status.invalid"},
        {LocalizationKey::checksumCopiedFeedback, "checksum.feedback.copied"},
        {LocalizationKey::utilityDefaultGroupFolderName, "utility.group.default_name"},
        {LocalizationKey::menuBarOpenWindow, "menubar.open_window"},
        {LocalizationKey::menuBarQuit, "menubar.quit"},
        {LocalizationKey::menuBarActiveTransfer, "menubar.active_transfer"},
        {LocalizationKey::menuBarShowHUD, "menubar.show_hud"},
        {LocalizationKey::menuBarToggleDropShelf, "menubar.toggle_drop_shelf"},
        {LocalizationKey::exifBadgeGPS, "exif.badge.gps"},
        {LocalizationKey::exifOverwriteToggle, "exif.toggle.overwrite"},
        {LocalizationKey::exifCategoryGPS, "exif.category.gps"},
        {LocalizationKey::menuBarOpenExifViewer, "menubar.open_exif_viewer"},
        {LocalizationKey::convertStripExifToggle, "convert.toggle.strip_exif"},
        {LocalizationKey::convertSubfolderToggle, "convert.toggle.subfolder"},
        {LocalizationKey::mediaActionRevealOutput, "media.action.reveal"},
        {LocalizationKey::feedbackPDFMerged, "feedback.pdf_merged"},
        {LocalizationKey::renameRegexToggle, "rename.toggle.regex"},
        {LocalizationKey::renameCaseSensitiveToggle, "rename.toggle.case_sensitive"},
        {LocalizationKey::renameDateYMD, "rename.date.ymd"},
        {LocalizationKey::renameDateYMDHM, "rename.date.ymdhm"},
        {LocalizationKey::renameDateYM, "rename.date.ym"},
        {LocalizationKey::organizeMenuBarDesktop, "menubar.organize_desktop"},
        {LocalizationKey::organizeSeparateScreenshots, "organize.toggle.separate_screenshots"},
        {LocalizationKey::organizeChooseFolder, "organize.action.choose_folder"},
        {LocalizationKey::organizeFolderPDFs, "organize.folder.pdfs"},
        {LocalizationKey::feedbackGroupedIntoFolder, "feedback.grouped_folder"},
        {LocalizationKey::transferActionOpenICloudSettings, "transfer.action.open_icloud_settings"},
    };
    // Pins the size of the table itself, so a row lost while editing fails rather than quietly
    // narrowing the check.
    ASSERT_EQ(irregular.size(), 61u);
    for (const auto& [key, raw] : irregular) EXPECT_EQ(rawValue(key), raw);
}

TEST(LocalizationKeyTests, RegularCaseNamesFollowTheRawKey)
{
    // Even for regular names the enum name doesn't settle the raw key: a capital may stand for a
    // dot, as in "menu.cut.single", or for an underscore, as in "drop_shelf.pin_tooltip".
    EXPECT_EQ(rawValue(LocalizationKey::menuCutSingle), "menu.cut.single");
    EXPECT_EQ(rawValue(LocalizationKey::settingsLaunchAtLoginApprovalHint), "settings.launch_at_login.approval_hint");
    EXPECT_EQ(rawValue(LocalizationKey::dropShelfPinTooltip), "drop_shelf.pin_tooltip");
    EXPECT_EQ(rawValue(LocalizationKey::permanentDeleteActionConfirm), "permanent_delete.action_confirm");
}

TEST(LocalizationKeyTests, RawKeyLookupIsExact)
{
    EXPECT_EQ(fromRawValue<LocalizationKey>("menu.cut.single"), LocalizationKey::menuCutSingle);
    // Near misses must give no key: changed case, a space before or after, a leading part, a
    // missing last letter and the enum name itself. Lookup neither trims, folds case nor completes
    // a prefix.
    for (const std::string_view text :
         {"Menu.cut.single", "menu.cut.single ", " menu.cut.single", "menu.cut", "", "menu.cut.singl", "menuCutSingle"})
        EXPECT_FALSE(fromRawValue<LocalizationKey>(text).has_value()) << '"' << text << '"';
}

TEST(LocalizationKeyTests, CodesAsItsRawKey)
{
    // A key is coded as a bare JSON string holding its raw text, not as a number, so reordering
    // the enum leaves coded values readable.
    EXPECT_EQ(Json(LocalizationKey::transferActionOpenICloudSettings), Json("transfer.action.open_icloud_settings"));
    // This call takes JSON text, so the quotes inside the raw literal belong to the document. The
    // vector below goes through a Json value instead.
    EXPECT_EQ(JsonCoding::decode<LocalizationKey>(std::string_view(R"("menu.path.file_url")")),
              LocalizationKey::menuPathFileURL);

    // Two keys far apart in the list show that elements and their order survive the round trip
    // inside a container.
    const std::vector<LocalizationKey> keys = {LocalizationKey::appTagline, LocalizationKey::errorUndoOccupied};
    EXPECT_EQ(JsonCoding::decode<std::vector<LocalizationKey>>(Json(keys)), keys);

    // Four failures in two kinds: strings that match no raw key, including one differing just in
    // case, and well-formed JSON that isn't a string. Both must end in DecodingError, not in a
    // default key.
    for (const std::string_view document : {R"("menu.unknown")", R"("MENU.CUT.SINGLE")", "42", "null"})
        EXPECT_THROW((void)JsonCoding::decode<LocalizationKey>(document), DecodingError) << document;
}

TEST(LocalizationKeyTests, OrganizerFolderKeysFollowTheCategoryOrder)
{
    // Eleven keys, the same number that lies between positions 346 and 356 in the position table.
    // The order is part of the contract, so the vectors are compared whole.
    const std::vector<std::string_view> expected = {
        "organize.folder.screenshots", "organize.folder.images",     "organize.folder.pdfs",   "organize.folder.text",
        "organize.folder.documents",   "organize.folder.archives",   "organize.folder.videos", "organize.folder.audio",
        "organize.folder.code",        "organize.folder.installers", "organize.folder.other",
    };
    std::vector<std::string_view> raws;
    for (const auto key : LocalizationKeys::organizeFolderKeys()) raws.push_back(rawValue(key));
    EXPECT_EQ(raws, expected);
    // Ties an index to an enum case, not just to its text: index 2 is the third folder,
    // "organize.folder.pdfs".
    EXPECT_EQ(LocalizationKeys::organizeFolderKeys()[2], LocalizationKey::organizeFolderPDFs);
}

TEST(LocalizationKeyTests, ExifCategoryKeysFollowTheCategoryOrder)
{
    // Six keys, first to last matching positions 278 to 283 of the full list. A new category needs
    // a key in its place here and moves the later positions.
    const std::vector<std::string_view> expected = {
        "exif.category.gps",    "exif.category.camera",      "exif.category.device",
        "exif.category.author", "exif.category.maker_notes", "exif.category.general",
    };
    std::vector<std::string_view> raws;
    for (const auto key : LocalizationKeys::exifCategoryKeys()) raws.push_back(rawValue(key));
    EXPECT_EQ(raws, expected);
    EXPECT_EQ(LocalizationKeys::exifCategoryKeys().front(), LocalizationKey::exifCategoryGPS);
}

}  // namespace
}  // namespace quorvex
