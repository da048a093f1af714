#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex {

// Cross-process coordination of the files in one folder: one hidden lock file per folder,
// taken shared by readers and exclusively by writers (flock). Each lock object opens its own
// descriptor, so threads of one process exclude each other as well as other processes.
class CoordinationLock {
public:
    enum class Mode { reading, writing };

    // Blocks until the lock of the folder holding `file` is held. When no lock file can be
    // opened (a read-only folder), the work goes on uncoordinated and the file call itself
    // reports the real problem.
    CoordinationLock(const std::filesystem::path& file, Mode mode);
    ~CoordinationLock();
    CoordinationLock(const CoordinationLock&) = delete;
    CoordinationLock& operator=(const CoordinationLock&) = delete;

    static constexpr std::string_view lockFileName = ".quorvex.coordination";

private:
    int descriptor_ = -1;
};

namespace FileCoordination {

template <typename Body>
auto coordinateReading(const std::filesystem::path& file, Body&& body)
{
    CoordinationLock lock(file, CoordinationLock::Mode::reading);
    return std::forward<Body>(body)();
}

template <typename Body>
auto coordinateWriting(const std::filesystem::path& file, Body&& body)
{
    CoordinationLock lock(file, CoordinationLock::Mode::writing);
    return std::forward<Body>(body)();
}

}  // namespace FileCoordination

// Whole-file reads and atomic replacement. Errors are std::system_error with the errno.
namespace AtomicFile {

// Writes to a hidden temporary file in the same folder, syncs it and renames it over `file`,
// so a reader sees either the old or the new contents, never a part.
void write(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600);

// The whole contents of a file.
[[nodiscard]] std::string read(const std::filesystem::path& file);

}  // namespace AtomicFile

}  // namespace quorvex
