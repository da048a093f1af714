/*
 * Checks the error value of the core: the order of its cases, its equality, how it travels inside
 * an exception, and the text form of the reason that one case carries. Errors are built by static
 * functions and looked at through the variant in `value`, or through `is` and `as`. The tests
 * share no state, so none depends on another having run.
 */
#include "core/base/QuorvexError.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(QuorvexError, CasesKeepTheirOrder)
{
    // The place in this list is the expected variant index: permissionDenied stands fifth, so its
    // index must be 4. A case inserted in the middle of the variant shifts the indexes after it
    // and fails here.
    const QuorvexError inOrder[] = {
        QuorvexError::sourceNotFound("a"),
        QuorvexError::destinationNotDirectory("a"),
        QuorvexError::cannotMoveIntoSelf("a", "b"),
        QuorvexError::sameSourceAndDestination("a"),
        QuorvexError::permissionDenied("a"),
        QuorvexError::readOnlyVolume("a"),
        QuorvexError::insufficientDiskSpace("a", 1, 2),
        QuorvexError::protectedPath("a"),
        QuorvexError::cloudFileUnavailable("a"),
        QuorvexError::templateNotFound("a"),
        QuorvexError::undoDestinationOccupied("a"),
        QuorvexError::invalidLanguagePack("a"),
        QuorvexError::underlyingFailure("a"),
        QuorvexError::emptyCutQueue(),
        QuorvexError::nothingToUndo(),
    };
    for (std::size_t i = 0; i < std::size(inOrder); ++i) EXPECT_EQ(inOrder[i].value.index(), i);
}

TEST(QuorvexError, EqualityComparesCaseAndEveryPayloadValue)
{
    struct Case {
        QuorvexError a, b;
        bool equal;
    };
    // Unequal pairs differ in one respect each: the case, the last number, the reason or the
    // second path. The pair that names no reason on one side equals syncStalled, which makes that
    // the default.
    const Case cases[] = {
        {QuorvexError::emptyCutQueue(), QuorvexError::emptyCutQueue(), true},
        {QuorvexError::emptyCutQueue(), QuorvexError::nothingToUndo(), false},
        {QuorvexError::insufficientDiskSpace("/v", 10, 5), QuorvexError::insufficientDiskSpace("/v", 10, 5), true},
        {QuorvexError::insufficientDiskSpace("/v", 10, 5), QuorvexError::insufficientDiskSpace("/v", 10, 6), false},
        {QuorvexError::cloudFileUnavailable("/f", CloudUnavailableReason::quotaExceeded),
         QuorvexError::cloudFileUnavailable("/f", CloudUnavailableReason::networkOffline), false},
        {QuorvexError::cloudFileUnavailable("/f"),
         QuorvexError::cloudFileUnavailable("/f", CloudUnavailableReason::syncStalled), true},
        {QuorvexError::sourceNotFound("/a"), QuorvexError::destinationNotDirectory("/a"), false},
        {QuorvexError::cannotMoveIntoSelf("/a", "/a/b"), QuorvexError::cannotMoveIntoSelf("/a", "/a/c"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal);
}

TEST(QuorvexError, TravelsInItsExceptionAndCancellationStaysApart)
{
    try {
        throwError(QuorvexError::permissionDenied("/p"));
    } catch (const QuorvexException& exception) {
        ASSERT_TRUE(exception.error().is<QuorvexError::PermissionDenied>());
        EXPECT_EQ(exception.error().as<QuorvexError::PermissionDenied>()->path, "/p");
        // The text of the exception is the bare name of the case; the path is reached through
        // error() only.
        EXPECT_STREQ(exception.what(), "permissionDenied");
    }
    // The handler for QuorvexException stands first, so it would take the cancellation if
    // CancellationError derived from that type. The flag stays false because the two are
    // unrelated.
    bool caughtAsQuorvex = false;
    try {
        throw CancellationError();
    } catch (const QuorvexException&) {
        caughtAsQuorvex = true;
    } catch (const CancellationError&) {
    }
    EXPECT_FALSE(caughtAsQuorvex);
}

TEST(CloudUnavailableReason, RawValuesAndCoding)
{
    EXPECT_EQ(fromRawValue<CloudUnavailableReason>("syncStalled"), CloudUnavailableReason::syncStalled);
    EXPECT_FALSE(fromRawValue<CloudUnavailableReason>("SyncStalled"));
    for (auto reason : allCases<CloudUnavailableReason>()) {
        const Json json = reason;
        EXPECT_EQ(json.get<std::string>(), rawValue(reason));
        EXPECT_EQ(JsonCoding::decode<CloudUnavailableReason>(json), reason);
    }
    // A text that names no case and a value that is no text both end as DecodingError.
    EXPECT_THROW((void)JsonCoding::decode<CloudUnavailableReason>(Json("offline")), DecodingError);
    EXPECT_THROW((void)JsonCoding::decode<CloudUnavailableReason>(Json(3)), DecodingError);
}

}  // namespace
}  // namespace quorvex
