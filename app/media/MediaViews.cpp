/*
 * Registers the media tools' C++ type with QML; the once-flag makes every later call do nothing.
 */
#include "app/media/MediaViews.hpp"

#include "app/media/MapLoadState.hpp"

#include <QtQml/qqml.h>

#include <mutex>

namespace quorvex::MediaViews {

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] { qmlRegisterType<MapLoadState>("Quorvex.Media", 1, 0, "MapLoadState"); });
}

}  // namespace quorvex::MediaViews
