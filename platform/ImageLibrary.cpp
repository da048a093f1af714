#include "platform/ImageLibrary.hpp"

#include <vips/vips.h>

#include <mutex>

namespace quorvex::ImageLibrary {

bool start()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        started = vips_init("quorvex") == 0;
        // Loads are never answered from the cache: files change, and pinned names are reused.
        if (started) vips_cache_set_max(0);
    });
    return started;
}

}  // namespace quorvex::ImageLibrary
