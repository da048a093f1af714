#include "app/media/MediaViews.hpp"

#include <QtQml/qqml.h>

#include <mutex>

namespace quorvex::MediaViews {

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {});
}

}  // namespace quorvex::MediaViews
