/*
 * Checks that the completion sound and the system notification each follow the setting passed in,
 * and that a notification is posted only by work queued on the main-thread executor, with
 * permission and from inside a bundle. The fixture hands the notifier recording fakes and an
 * executor that runs nothing until runPending(), so a test can look at the state between a call
 * and its deferred work. Where permission is still open, answerRequests() plays the user's reply.
 */
#include "app/platform/FeedbackNotifier.hpp"

#include "platform/Bundle.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeSystemSounds.hpp"
#include "tests/support/app/FakeUserNotificationCenter.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::FakeSystemSounds;
using testing::FakeUserNotificationCenter;
using testing::PumpedExecutor;

class FeedbackNotifierTests : public ::testing::Test {
protected:
    testing::TestBundle bundle_;  // notifications come only from a program in its bundle
    FakeSystemSounds sounds_;
    FakeUserNotificationCenter center_;
    PumpedExecutor mainThread_;
    // Declared last and so destroyed first: the notifier goes before the fakes and the executor it
    // was given.
    std::unique_ptr<FeedbackNotifier> notifier_ =
        std::make_unique<FeedbackNotifier>(sounds_, center_, mainThread_.executor());
};

TEST_F(FeedbackNotifierTests, TheSoundPlaysOnlyWhenTheSettingIsOn)
{
    notifier_->playCompletionSound(false);
    EXPECT_TRUE(sounds_.played.empty());
    notifier_->playCompletionSound(true);
    EXPECT_EQ(sounds_.played, std::vector<std::string>{"complete"});
}

TEST_F(FeedbackNotifierTests, APermittedNotificationIsPostedAfterTheCallReturns)
{
    notifier_->postSystemNotification("Halvetto", "Moved 3 items", true);
    // The call has only queued its work so far; the post happens in runPending().
    EXPECT_TRUE(center_.posted.empty());
    mainThread_.runPending();
    ASSERT_EQ(center_.posted.size(), 1u);
    EXPECT_EQ(center_.posted[0].title, "Halvetto");
    EXPECT_EQ(center_.posted[0].body, "Moved 3 items");
    EXPECT_EQ(center_.posted[0].identifier.size(), 36u);
    EXPECT_EQ(center_.authorizationRequests, 0);
}

TEST_F(FeedbackNotifierTests, NothingIsPostedWhenSwitchedOffDeniedOrOutsideABundle)
{
    notifier_->postSystemNotification("T", "switched off", false);
    // A result of 0 shows that the switched-off call queued nothing at all, not that queued work
    // declined later.
    EXPECT_EQ(mainThread_.runPending(), 0);

    center_.status = NotificationAuthorization::denied;
    notifier_->postSystemNotification("T", "denied", true);
    mainThread_.runPending();
    EXPECT_EQ(center_.authorizationRequests, 0);

    // Authorized again, so the missing bundle is the only reason left for nothing to be posted.
    center_.status = NotificationAuthorization::authorized;
    // A program started from a plain folder, not an application bundle.
    Bundle::overrideMain(std::filesystem::path("/usr/bin"));
    notifier_->postSystemNotification("T", "no bundle", true);
    EXPECT_EQ(mainThread_.runPending(), 0);
    // The override is not tied to this test's scope, so the fixture's bundle is put back by hand.
    Bundle::overrideMain(bundle_.bundlePath());
    EXPECT_TRUE(center_.posted.empty());
}

TEST_F(FeedbackNotifierTests, PermissionIsAskedOnceAndASecondNotificationMeanwhileIsDropped)
{
    center_.status = NotificationAuthorization::notDetermined;
    notifier_->postSystemNotification("T", "first", true);
    notifier_->postSystemNotification("T", "second", true);
    // Both calls are queued before either runs, so the second finds the first one's request still
    // unanswered.
    mainThread_.runPending();
    EXPECT_EQ(center_.authorizationRequests, 1);
    EXPECT_TRUE(notifier_->hasRequestedAuthorizationThisSession());
    center_.answerRequests(true);
    ASSERT_EQ(center_.posted.size(), 1u);
    EXPECT_EQ(center_.posted[0].body, "first");
}

TEST_F(FeedbackNotifierTests, ARefusedPermissionDropsTheNotificationAndIsNotAskedAgain)
{
    center_.status = NotificationAuthorization::notDetermined;
    notifier_->postSystemNotification("T", "first", true);
    mainThread_.runPending();
    center_.answerRequests(false);
    // With the status open again, it alone would call for another question; the count staying at 1
    // shows that the notifier remembers having asked.
    center_.status = NotificationAuthorization::notDetermined;
    notifier_->postSystemNotification("T", "later", true);
    mainThread_.runPending();
    EXPECT_EQ(center_.authorizationRequests, 1);
    EXPECT_TRUE(center_.posted.empty());
}

TEST_F(FeedbackNotifierTests, WorkLeftAfterTheNotifierIsGoneDoesNothing)
{
    notifier_->postSystemNotification("T", "late", true);
    // The queued work outlives the notifier here and must not reach the destroyed object.
    notifier_.reset();
    mainThread_.runPending();
    EXPECT_TRUE(center_.posted.empty());
}

}  // namespace
}  // namespace quorvex
