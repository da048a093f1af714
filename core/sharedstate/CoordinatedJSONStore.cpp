#include "core/sharedstate/CoordinatedJSONStore.hpp"

#include "platform/DamagedFile.hpp"

namespace quorvex {

namespace fs = std::filesystem;

std::optional<std::string> CoordinatedJSONStore::readText(const fs::path& file, std::size_t maximumBytes)
{
    try {
        return AtomicFile::read(file, maximumBytes);
    } catch (const std::system_error& failure) {
        if (failure.code() == std::errc::no_such_file_or_directory) return std::nullopt;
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
