#pragma once

namespace quorvex::ImageLibrary {

// libvips, set up once per process; false when it cannot start. Its set-up writes the
// environment, which other threads may be reading: the application calls this on its main thread
// at start, before any worker exists; later calls only answer.
[[nodiscard]] bool start();

}  // namespace quorvex::ImageLibrary
