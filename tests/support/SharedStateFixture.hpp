#pragma once

#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/NamedNotifications.hpp"
#include "platform/NamedPasteboard.hpp"
#include "tests/support/FakeNamedNotificationCenter.hpp"
#include "tests/support/FakeNamedPasteboardStore.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing {

// A shared state folder of its own, with fake pasteboards and notifications installed, for the
// services that write shared state and then mirror and announce it.
class SharedStateFixture : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::shared_ptr<FakeNamedPasteboardStore> pasteboards = std::make_shared<FakeNamedPasteboardStore>();
    std::shared_ptr<FakeNamedNotificationCenter> notifications = std::make_shared<FakeNamedNotificationCenter>();
    ScopedPasteboardStore scopedPasteboards{pasteboards};
    ScopedNotificationCenter scopedNotifications{notifications};
    SharedContainerStore container{folder / "shared", true, true};

    // "stateChanged" posted the given number of times.
    static std::vector<std::string> stateChangedTimes(std::size_t count)
    {
        return std::vector<std::string>(count, QuorvexIdentifiers::NamedNotification::stateChanged());
    }
};

}  // namespace quorvex::testing
