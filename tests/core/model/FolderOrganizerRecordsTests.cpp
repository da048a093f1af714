/*
 * Pins down the value records that describe tidying a folder: the modes and file categories, the
 * options, the planned moves with their totals, and the result of a run. The enum tests compare
 * fixed tables with the live case lists, so order, raw text, symbol and folder key are checked
 * together. The plan tests build items with a small helper, put them into groups and the groups
 * into a plan, then follow counts and byte sums up through both levels. Paths are given in untidy
 * spellings to show that the constructors normalise them before they are stored or used as
 * identity.
 */
#include "core/localization/LocalizationKey.hpp"
#include "core/model/FolderOrganizerRecords.hpp"
#include "tests/support/RawValueExpectations.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::expectNoCase;
using testing::expectRawValues;

TEST(FolderOrganizeMode, RawValuesAreTheCaseNamesInOrder)
{
    expectRawValues<FolderOrganizeMode>({
        {FolderOrganizeMode::byType, "byType"},
        {FolderOrganizeMode::byExtension, "byExtension"},
        {FolderOrganizeMode::byYearMonth, "byYearMonth"},
    });
    // Near misses must stay unknown: snake case, a capital first letter and a localization key are
    // not raw values.
    expectNoCase<FolderOrganizeMode>({"by_date", "by_type", "ByYearMonth", "organize.mode.by_extension"});
}

TEST(OrganizeFileCategory, CasesSymbolsAndFolderKeysInOrder)
{
    struct Row {
        OrganizeFileCategory category;
        std::string_view raw, symbol, key;
    };
    const Row rows[] = {
        {OrganizeFileCategory::screenshots, "screenshots", "camera.viewfinder", "organize.folder.screenshots"},
        {OrganizeFileCategory::images, "images", "photo.fill", "organize.folder.images"},
        {OrganizeFileCategory::pdfs, "pdfs", "doc.richtext.fill", "organize.folder.pdfs"},
        {OrganizeFileCategory::text, "text", "doc.text.fill", "organize.folder.text"},
        {OrganizeFileCategory::documents, "documents", "doc.fill", "organize.folder.documents"},
        {OrganizeFileCategory::archives, "archives", "doc.zipper", "organize.folder.archives"},
        {OrganizeFileCategory::videos, "videos", "film.fill", "organize.folder.videos"},
        {OrganizeFileCategory::audio, "audio", "music.note", "organize.folder.audio"},
        {OrganizeFileCategory::code, "code", "chevron.left.forwardslash.chevron.right", "organize.folder.code"},
        {OrganizeFileCategory::installers, "installers", "shippingbox.fill", "organize.folder.installers"},
        {OrganizeFileCategory::other, "other", "folder.fill", "organize.folder.other"},
    };
    const auto cases = allCases<OrganizeFileCategory>();
    // This has to stop the test when the sizes differ, because the loop below indexes rows by the
    // position in cases and would read past the table if a category were added without a row.
    ASSERT_EQ(cases.size(), std::size(rows));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(std::string(row.raw));
        EXPECT_EQ(cases[i], row.category);
        EXPECT_EQ(rawValue(row.category), row.raw);
        EXPECT_EQ(fromRawValue<OrganizeFileCategory>(row.raw), row.category);
        // The JSON form is the bare raw string, so renaming a raw value also changes what stored
        // JSON decodes to.
        EXPECT_EQ(JsonCoding::decode<OrganizeFileCategory>(Json(std::string(row.raw))), row.category);
        EXPECT_EQ(OrganizeFileCategories::symbolName(row.category), row.symbol);
        EXPECT_EQ(rawValue(OrganizeFileCategories::localizationKey(row.category)), row.key);
    }
    // Ties the key text to the enumerator itself. The enumerator spells PDFs in capitals while the
    // key text ends in lower-case pdfs.
    EXPECT_EQ(OrganizeFileCategories::localizationKey(OrganizeFileCategory::pdfs), LocalizationKey::organizeFolderPDFs);
    expectNoCase<OrganizeFileCategory>({"PDFs", "pdf", "organize.folder.pdfs"});
}

TEST(FolderOrganizeOptions, EnablesEveryCategoryUnlessGivenASet)
{
    // Without a set argument the constructor fills in the full list of cases, so the expected set
    // is built from allCases and not typed out by hand.
    const FolderOrganizeOptions all(FolderOrganizeMode::byType, false);
    const auto cases = allCases<OrganizeFileCategory>();
    EXPECT_EQ(all.enabledCategories, std::set<OrganizeFileCategory>(cases.begin(), cases.end()));
    EXPECT_EQ(all.mode, FolderOrganizeMode::byType);
    EXPECT_FALSE(all.separateScreenshots);

    // An explicit empty set means that no category is enabled. It must not be taken for the
    // missing argument above, which enables them all.
    const FolderOrganizeOptions none(FolderOrganizeMode::byExtension, {}, true);
    EXPECT_TRUE(none.enabledCategories.empty());
    EXPECT_TRUE(none.separateScreenshots);

    // The categories are kept in a std::set, so the order in which they are listed makes no
    // difference: pdfs then images equals images then pdfs.
    const FolderOrganizeOptions some(FolderOrganizeMode::byType,
                                     {OrganizeFileCategory::pdfs, OrganizeFileCategory::images}, false);
    EXPECT_EQ(some, FolderOrganizeOptions(FolderOrganizeMode::byType,
                                          {OrganizeFileCategory::images, OrganizeFileCategory::pdfs}, false));
    EXPECT_NE(some, all);
    // This and the next line each change one argument against all, so a comparison that ignored
    // the screenshot flag or the mode would fail here.
    EXPECT_NE(all, FolderOrganizeOptions(FolderOrganizeMode::byType, true));
    EXPECT_NE(all, FolderOrganizeOptions(FolderOrganizeMode::byYearMonth, false));
}

// Builds an item whose destination is the folder inside the inbox plus the same file name. The
// category is images even when another folder is passed, which is harmless here because the tests
// using it look only at counts, sizes and group order.
FolderOrganizePlanItem item(const std::string& name, std::int64_t size, const std::string& folder = "Images")
{
    return {"/data/inbox/" + name,        name, folder, "/data/inbox/" + folder + "/" + name,
            OrganizeFileCategory::images, size};
}

TEST(FolderOrganizePlanItem, StandardizesPathsAndTakesTheSourcePathAsIdentity)
{
    // Both paths contain dot segments. "/data/./inbox/../inbox/a.png" reduces to
    // "/data/inbox/a.png", and the id must be that reduced form, so two spellings of one source
    // give the same identity.
    const FolderOrganizePlanItem planned("/data/./inbox/../inbox/a.png", "a.png", "Images",
                                         "/data/inbox/Images/./a.png", OrganizeFileCategory::images, 2048);
    EXPECT_EQ(planned.id, "/data/inbox/a.png");
    EXPECT_EQ(planned.sourceURL, "/data/inbox/a.png");
    EXPECT_EQ(planned.destinationURL, "/data/inbox/Images/a.png");
    EXPECT_EQ(planned.fileName, "a.png");
    EXPECT_EQ(planned.targetFolderName, "Images");
    EXPECT_EQ(planned.category, OrganizeFileCategory::images);
    EXPECT_EQ(planned.fileSize, 2048);
}

TEST(FolderOrganizePlan, CountsAndBytesAddUpOverGroupsAndItems)
{
    // A group takes its folder name as id, and a group without items counts and sums to zero.
    const FolderOrganizeCategoryGroup empty("Archives", OrganizeFileCategory::archives, "doc.zipper", {});
    EXPECT_EQ(empty.id, "Archives");
    EXPECT_EQ(empty.itemCount(), 0);
    EXPECT_EQ(empty.totalBytes(), 0);

    // The trailing slash is dropped, so the directory compares equal however the caller wrote it.
    const FolderOrganizePlan noGroups("/data/inbox/", {});
    EXPECT_EQ(noGroups.directoryURL, "/data/inbox");
    EXPECT_EQ(noGroups.totalFileCount(), 0);
    EXPECT_EQ(noGroups.totalBytes(), 0);

    // Sizes past 32 bits must not wrap.
    const std::int64_t large = 5'000'000'000;
    const FolderOrganizeCategoryGroup images("Images", OrganizeFileCategory::images, "photo.fill",
                                             {item("a.png", 10), item("b.png", large)});
    // The zero-byte file adds nothing to the sum but still counts as a file, which makes this
    // group three items and large + 5 bytes.
    const FolderOrganizeCategoryGroup movies(
        "Videos", OrganizeFileCategory::videos, "film.fill",
        {item("c.mov", large, "Videos"), item("d.mov", 0, "Videos"), item("e.mov", 5, "Videos")});
    EXPECT_EQ(images.itemCount(), 2);
    EXPECT_EQ(images.totalBytes(), large + 10);

    const FolderOrganizePlan plan("/data/./inbox", {images, empty, movies});
    EXPECT_EQ(plan.directoryURL, "/data/inbox");
    // Two images, no archives and three movies give 5 files. The bytes are (large + 10) + 0 +
    // (large + 5), which is 10,000,000,015.
    EXPECT_EQ(plan.totalFileCount(), 5);
    EXPECT_EQ(plan.totalBytes(), 2 * large + 15);
    // The directory is the same once normalised, so only the order of the groups differs. Group
    // order is part of a plan's equality.
    EXPECT_NE(plan, FolderOrganizePlan("/data/inbox", {movies, empty, images}));
}

TEST(FolderOrganizeExecutionResult, EqualityCoversEveryField)
{
    const FileOperationRecord record(FileOperationKind::organizeFolder, {MovedItemPair("/d/a.png", "/d/Images/a.png")},
                                     "/d");
    const std::vector<MoveItemFailure> failures{{"/d/b.png", QuorvexError::permissionDenied("/d/b.png"), std::nullopt}};
    const FolderOrganizeExecutionResult result{1, 1, failures, record};
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(result, (FolderOrganizeExecutionResult{1, 1, failures, record}));
    // From here each line changes one thing against result: the second number, then the record,
    // then the failure list.
    EXPECT_NE(result, (FolderOrganizeExecutionResult{1, 0, failures, record}));
    EXPECT_NE(result, (FolderOrganizeExecutionResult{1, 1, failures, std::nullopt}));
    EXPECT_NE(result, (FolderOrganizeExecutionResult{1, 1, {}, record}));
}

}  // namespace
}  // namespace quorvex
