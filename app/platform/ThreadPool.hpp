#pragma once

#include "platform/Executor.hpp"

namespace quorvex::ThreadPool {

// Long work of the application (tool runs, reloads, scans) on the process's shared pool of
// threads. A part that takes an executor may be given another one (tests run the work by hand).
[[nodiscard]] Executor shared();

}  // namespace quorvex::ThreadPool
