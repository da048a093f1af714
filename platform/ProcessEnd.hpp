#pragma once

namespace quorvex::ProcessEnd {

// Ends the process with `status` as a return from main would, once the serial workers of this
// process are idle: work given up on a disk that answers again finishes first. Should one still
// run or hold work after two seconds (on a disk still frozen): the threads are never
// joined, and the static objects of the program and its libraries torn down under running work
// corrupt its memory. Then the process ends without its exit handlers, its output flushed.
[[noreturn]] void exitWith(int status);

}  // namespace quorvex::ProcessEnd
