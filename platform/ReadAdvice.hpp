#pragma once

namespace quorvex::ReadAdvice {

// A file read once from start to end that should not push other files out of the page cache:
// its pages are the first the kernel takes back, while pages others already had cached stay
// where they are. A hint; a failure only costs memory.
void readOnce(int descriptor);

}  // namespace quorvex::ReadAdvice
