#include "app/main-window/MainWindowViews.hpp"

#include <QtQml/qqml.h>

#include <mutex>

namespace quorvex::MainWindowViews {

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {});
}

}  // namespace quorvex::MainWindowViews
