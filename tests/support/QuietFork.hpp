#pragma once

#include <sys/types.h>

namespace quorvex::testing {

// fork() once no other thread of this process is running. A child keeps the locks other threads
// held at the fork; the sanitizers' allocator is not made ready for fork, so a child that
// allocates could wait forever for a lock a busy worker (a history write, a read-ahead) held.
// Threads asleep in the kernel hold none of the allocator's locks. Waits at most ten seconds,
// then forks anyway.
pid_t forkWhenQuiet();

// Whether every thread of this process but the caller sleeps in the kernel (on a lock, a condition,
// a read), in two samples taken in a row so that a thread between two waits is caught. A test that
// shows paused or blocked work does not go on waits for this, then looks.
[[nodiscard]] bool otherThreadsAsleep();

}  // namespace quorvex::testing
