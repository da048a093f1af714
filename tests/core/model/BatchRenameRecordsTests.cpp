/*
 * Checks the plain records behind batch renaming: the option enumerations with their stored names,
 * the options, a preview item and the result of a run. Two constructors do more than store their
 * arguments: the options bring the start number and padding into range, and the preview item
 * standardizes its paths and derives its id from the source path. The remaining values are kept as
 * given, even where they do not agree with each other. Equality is tested by changing a single
 * value of an otherwise equal record.
 */
#include "core/model/BatchRenameRecords.hpp"
#include "tests/support/RawValueExpectations.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::expectNoCase;
using testing::expectRawValues;

TEST(BatchRenameOptionEnumerations, RawValuesAreTheCaseNamesInOrder)
{
    expectRawValues<BatchRenameCaseTransform>({
        {BatchRenameCaseTransform::none, "none"},
        {BatchRenameCaseTransform::lowercase, "lowercase"},
        {BatchRenameCaseTransform::uppercase, "uppercase"},
        {BatchRenameCaseTransform::titleCase, "titleCase"},
        {BatchRenameCaseTransform::seoSlug, "seoSlug"},
    });
    expectRawValues<BatchRenameDateSource>({
        {BatchRenameDateSource::none, "none"},
        {BatchRenameDateSource::exifOrModifiedDate, "exifOrModifiedDate"},
        {BatchRenameDateSource::exifOrModifiedDateTime, "exifOrModifiedDateTime"},
        {BatchRenameDateSource::yearMonth, "yearMonth"},
    });
    expectRawValues<BatchRenameNumberingPosition>({
        {BatchRenameNumberingPosition::none, "none"},
        {BatchRenameNumberingPosition::suffix, "suffix"},
        {BatchRenameNumberingPosition::prefix, "prefix"},
    });
}

TEST(BatchRenameOptionEnumerations, OnlyExactRawValuesMatch)
{
    // Dotted names that look like translation keys must not match, and neither must a leading
    // space: the text is compared without trimming or case folding.
    expectNoCase<BatchRenameCaseTransform>({"TitleCase", "title", "rename.case.title", "", " none"});
    expectNoCase<BatchRenameDateSource>({"ymd", "ExifOrModifiedDate"});
    expectNoCase<BatchRenameNumberingPosition>({"Suffix", "rename.numbering.prefix"});
}

TEST(BatchRenameOptions, DefaultsApplyToArgumentsNotGiven)
{
    // Designated initializers have to follow the declaration order of the argument type, so a new
    // option goes in at its declared place. The checks below look first at the arguments left out
    // here, then at those given.
    const BatchRenameOptions options({.useRegex = true,
                                      .caseSensitive = true,
                                      .caseTransform = BatchRenameCaseTransform::seoSlug,
                                      .datePrefix = BatchRenameDateSource::yearMonth,
                                      .numberingPosition = BatchRenameNumberingPosition::prefix,
                                      .startNumber = 7,
                                      .includeExtensionInFindReplace = true});
    EXPECT_EQ(options.findText, "");
    EXPECT_EQ(options.replaceText, "");
    EXPECT_EQ(options.prefix, "");
    EXPECT_EQ(options.suffix, "");
    EXPECT_EQ(options.overrideExtension, "");
    // The default of 3 lies inside the permitted range of 1 to 6, so building does not alter it.
    EXPECT_EQ(options.numberPadding, 3);
    EXPECT_EQ(options.numberSeparator, "_");
    EXPECT_TRUE(options.useRegex);
    EXPECT_TRUE(options.caseSensitive);
    EXPECT_EQ(options.caseTransform, BatchRenameCaseTransform::seoSlug);
    EXPECT_EQ(options.datePrefix, BatchRenameDateSource::yearMonth);
    EXPECT_EQ(options.numberingPosition, BatchRenameNumberingPosition::prefix);
    EXPECT_EQ(options.startNumber, 7);
    EXPECT_TRUE(options.includeExtensionInFindReplace);
}

TEST(BatchRenameOptions, BuildingKeepsStartNumberAndPaddingInRange)
{
    struct Case {
        int startNumber, padding, expectedStart, expectedPadding;
    };
    // A start number below 0 becomes 0, and the padding is held between 1 and 6. So {-5, 0} is
    // built as 0 and 1, {42, 6} passes unchanged at the upper bound, and {3, 9} comes out as 3 and
    // 6.
    const Case cases[] = {
        {-5, 0, 0, 1}, {-1, -3, 0, 1}, {0, 1, 0, 1}, {1, 4, 1, 4}, {42, 6, 42, 6}, {3, 7, 3, 6}, {3, 9, 3, 6},
    };
    for (const auto& c : cases) {
        // The leading :: is needed. Inside quorvex the name testing finds the project's own helper
        // namespace first, not the one of GoogleTest.
        SCOPED_TRACE(::testing::Message() << "start " << c.startNumber << ", padding " << c.padding);
        const BatchRenameOptions options({.startNumber = c.startNumber, .numberPadding = c.padding});
        EXPECT_EQ(options.startNumber, c.expectedStart);
        EXPECT_EQ(options.numberPadding, c.expectedPadding);
    }
}

TEST(BatchRenameOptions, AssignedFieldsAreTakenAsTheyAre)
{
    // The range is enforced only while building. Code that reads these fields cannot count on it,
    // since a later assignment puts in whatever number it is given.
    BatchRenameOptions options;
    options.startNumber = -5;
    options.numberPadding = 12;
    EXPECT_EQ(options.startNumber, -5);
    EXPECT_EQ(options.numberPadding, 12);
}

TEST(BatchRenameOptions, EqualityCoversEveryField)
{
    const BatchRenameOptions base({.findText = "IMG", .replaceText = "Photo"});
    EXPECT_EQ(base, BatchRenameOptions({.findText = "IMG", .replaceText = "Photo"}));

    // Each variant starts as a copy of base and changes one field, so only that field can make the
    // two unequal.
    auto withExtension = base;
    withExtension.includeExtensionInFindReplace = true;
    EXPECT_NE(base, withExtension);

    auto otherSeparator = base;
    otherSeparator.numberSeparator = "-";
    EXPECT_NE(base, otherSeparator);
}

TEST(BatchRenamePreviewItem, StandardizesPathsAndTakesTheSourcePathAsIdentity)
{
    // The "." is dropped and "Photos/.." cancels out, which leaves /Users/me/Shots/a.jpg as both
    // source and id. Two spellings of one source path therefore yield the same identity. The three
    // flags are, in order, isDirectory, willChange and hasConflict.
    const BatchRenamePreviewItem item("/Users/me/./Photos/../Shots/a.jpg", "a.jpg", "b.jpg", "/Users/me/Shots/./b.jpg",
                                      false, true, false, std::nullopt);
    EXPECT_EQ(item.sourceURL, "/Users/me/Shots/a.jpg");
    EXPECT_EQ(item.id, "/Users/me/Shots/a.jpg");
    EXPECT_EQ(item.destinationURL, "/Users/me/Shots/b.jpg");
    EXPECT_EQ(item.originalName, "a.jpg");
    EXPECT_EQ(item.proposedName, "b.jpg");
    EXPECT_TRUE(item.willChange);
    EXPECT_FALSE(item.hasConflict);
    EXPECT_EQ(item.conflictReason, std::nullopt);
}

TEST(BatchRenamePreviewItem, StoresFlagsAndReasonAsGiven)
{
    // The paths "/f/.." become "/", whereas the names ".." stay as they are: standardizing applies
    // to the paths alone.
    const BatchRenamePreviewItem item("/f/..", "..", "..", "/f/..", true, false, true,
                                      BatchRenameConflict::invalidFilename);
    EXPECT_EQ(item.id, "/");
    EXPECT_TRUE(item.isDirectory);
    EXPECT_FALSE(item.willChange);
    EXPECT_TRUE(item.hasConflict);
    EXPECT_EQ(item.conflictReason, BatchRenameConflict::invalidFilename);
    // Unlike the option enumerations, a conflict reason has a readable phrase as its raw value,
    // not its case name.
    EXPECT_EQ(rawValue(*item.conflictReason), "Invalid filename");
    // Differs from item in the reason alone, so equality has to take the reason into account.
    EXPECT_NE(item, BatchRenamePreviewItem("/f/..", "..", "..", "/f/..", true, false, true,
                                           BatchRenameConflict::alreadyExists));
}

TEST(BatchRenameExecutionResult, CarriesFailuresAndTheHistoryEntry)
{
    const FileOperationRecord record(FileOperationKind::batchRename, {MovedItemPair("/f/a.txt", "/f/b.txt")}, "/f");
    // The counts are not derived from the record: it holds one moved pair while the renamed count
    // is 2, and both are kept as given.
    const BatchRenameExecutionResult result{2, 1, {{"/f/c.txt", QuorvexError::permissionDenied("/f/c.txt")}}, record};
    EXPECT_EQ(result.renamedCount, 2);
    EXPECT_EQ(result.skippedCount, 1);
    ASSERT_EQ(result.failures.size(), 1u);
    // The outer parentheses are required. The preprocessor does not treat braces as grouping, so
    // the commas inside would otherwise split the macro's arguments.
    EXPECT_EQ(result.failures[0], (BatchRenameFailure{"/f/c.txt", QuorvexError::permissionDenied("/f/c.txt")}));
    EXPECT_EQ(result.record, record);
    // Everything matches except the history entry, which is absent here.
    EXPECT_NE(result, (BatchRenameExecutionResult{
                          2, 1, {{"/f/c.txt", QuorvexError::permissionDenied("/f/c.txt")}}, std::nullopt}));
}

}  // namespace
}  // namespace quorvex
