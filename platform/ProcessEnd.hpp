#pragma once

namespace quorvex::ProcessEnd {

// Ends the process with `status` as a return from main would, unless a serial worker of this
// process still runs or holds work (given up on a frozen disk, or late): the threads are never
// joined, and the static objects of the program and its libraries torn down under running work
// corrupt its memory. Then the process ends without its exit handlers, its output flushed.
[[noreturn]] void exitWith(int status);

}  // namespace quorvex::ProcessEnd
