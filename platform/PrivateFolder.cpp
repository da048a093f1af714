/*
 * Tries to create the folder and otherwise tightens the one already there, dropping every error on
 * the way.
 */
#include "platform/PrivateFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace quorvex::PrivateFolder {

void make(const std::filesystem::path& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    struct stat status {};
    // Only group and other bits are removed: 0755 becomes 0700, 0550 becomes 0500.
    if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 077) != 0)
        (void)::chmod(folder.c_str(), status.st_mode & 0700);
}

}  // namespace quorvex::PrivateFolder
