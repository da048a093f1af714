// The batch rename rules as the window edits them: kept as written, clamped in the options,
// notified at every write and set back in one go.

#include "app/tools/BatchRenameRules.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(BatchRenameRulesTest, WritesAreKeptAsWrittenAndTheOptionsClamp)
{
    BatchRenameRules rules;
    QSignalSpy writes(&rules, &BatchRenameRules::changed);
    EXPECT_EQ(rules.options(), BatchRenameOptions({.startNumber = 1}));

    rules.setStartNumber(-5);
    rules.setNumberPadding(9);
    rules.setStartNumber(-5);  // the same value still notifies
    EXPECT_EQ(writes.count(), 3);
    EXPECT_EQ(rules.startNumber(), -5);
    EXPECT_EQ(rules.numberPadding(), 9);
    const auto options = rules.options();
    EXPECT_EQ(options.startNumber, 0);
    EXPECT_EQ(options.numberPadding, 6);
    EXPECT_FALSE(options.includeExtensionInFindReplace);

    rules.setFindText("IMG");
    rules.setNumberSeparator("-");
    rules.setOverrideExtension("png");
    rules.setDatePrefix(BatchRenameDateSource::yearMonth);
    writes.clear();
    rules.reset();
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(rules.options(), BatchRenameOptions({.startNumber = 1}));
    EXPECT_EQ(rules.startNumber(), 1);
    EXPECT_EQ(rules.numberPadding(), 3);
    EXPECT_EQ(rules.numberSeparator(), "_");
}

// The view writes the enumerations by their raw values; a value that names none changes nothing.
TEST(BatchRenameRulesTest, TheViewWritesEnumerationsByRawValue)
{
    BatchRenameRules rules;
    rules.setProperty("caseTransform", "titleCase");
    rules.setProperty("datePrefix", "exifOrModifiedDateTime");
    rules.setProperty("numberingPosition", "prefix");
    EXPECT_EQ(rules.caseTransform(), BatchRenameCaseTransform::titleCase);
    EXPECT_EQ(rules.datePrefix(), BatchRenameDateSource::exifOrModifiedDateTime);
    EXPECT_EQ(rules.numberingPosition(), BatchRenameNumberingPosition::prefix);

    QSignalSpy writes(&rules, &BatchRenameRules::changed);
    for (const char* property : {"caseTransform", "datePrefix", "numberingPosition"}) {
        rules.setProperty(property, "Prefix");
        rules.setProperty(property, "");
    }
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(rules.property("caseTransform").toString(), "titleCase");
    EXPECT_EQ(rules.property("datePrefix").toString(), "exifOrModifiedDateTime");
    EXPECT_EQ(rules.property("numberingPosition").toString(), "prefix");

    rules.setProperty("findText", QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(rules.findText(), "caf\xC3\xA9");
}

}  // namespace
}  // namespace quorvex
