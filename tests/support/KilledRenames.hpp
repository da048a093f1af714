#pragma once

#include "core/base/TestSeam.hpp"
#include "core/services/RenameJournal.hpp"
#include "tests/support/ChannelTestSupport.hpp"

#include <unistd.h>

#include <functional>

namespace quorvex::testing {

// Runs `body` in a child process that ends at once right after its `renames`-th rename, as a
// kill would leave it (no destructor, no clean-up). The child's status: 0 when it was cut short.
inline int runKilledAfterRenames(int renames, const std::function<void()>& body)
{
    ForkedChild child([&] {
        int done = 0;
        const ScopedTestSeam killed(RenameJournal::afterEachRename, [&] {
            if (++done == renames) ::_exit(0);
        });
        body();
        return 1;
    });
    return child.wait();
}

}  // namespace quorvex::testing
