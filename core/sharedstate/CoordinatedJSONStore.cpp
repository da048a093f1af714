/*
 * Holds the non-template parts of the store: the size check made before a write, and the raw read
 * that sorts failures into absent, damaged and unreachable. The header's templates call these,
 * taking the file lock around the read.
 */
#include "core/sharedstate/CoordinatedJSONStore.hpp"

#include "platform/DamagedFile.hpp"

namespace quorvex {

namespace fs = std::filesystem;

StoredTextTooLarge::StoredTextTooLarge(const fs::path& file, std::size_t bytes, std::size_t maximumBytes)
    : std::length_error(file.filename().string() + " would take " + std::to_string(bytes) + " bytes, more than the " +
                        std::to_string(maximumBytes) + " it may hold"),
      bytes(bytes), maximumBytes(maximumBytes)
{
}

void StoredTextTooLarge::check(const fs::path& file, std::string_view text, std::size_t maximumBytes)
{
    // A text of exactly `maximumBytes` passes; only a larger one throws.
    if (text.size() > maximumBytes) throw StoredTextTooLarge(file, text.size(), maximumBytes);
}

std::optional<std::string> CoordinatedJSONStore::readText(const fs::path& file, std::size_t maximumBytes)
{
    try {
        return AtomicFile::read(file, maximumBytes);
    } catch (const std::system_error& failure) {
        if (failure.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        // Becoming a DecodingError is what lets readSettingAsideDamage move the file away. Other
        // errors are rethrown unchanged, so a file that merely cannot be reached stays where it
        // is.
        if (AtomicFile::isDamagedFileError(failure)) throw DecodingError(failure.what());
        throw;
    }
}

void CoordinatedJSONStore::setAside(const fs::path& file, std::string_view logCategory, std::string_view why,
                                    bool keepingOriginal)
{
    DamagedFile::setAside(file, logCategory, why, keepingOriginal);
}

}  // namespace quorvex
