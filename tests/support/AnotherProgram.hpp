#pragma once

#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "tests/support/QuietFork.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

namespace quorvex::testing {

// `change` made by another program: a child process, with its own memory of what it wrote. The
// notice it posts is posted here once it is done, where the test's notification center hears it.
inline void inAnotherProgram(const std::function<void()>& change)
{
    const pid_t child = forkWhenQuiet();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            change();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    NamedNotifier::post(QuorvexIdentifiers::NamedNotification::stateChanged());
}

}  // namespace quorvex::testing
