#include "app/tools/ToolViews.hpp"

#include <QtQml/qqml.h>

#include <mutex>

namespace quorvex::ToolViews {

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {});
}

}  // namespace quorvex::ToolViews
