#pragma once

#include <cstdlib>
#include <string_view>

namespace quorvex::testing {

// Whether the suite runs under CI (CI=true), where a case a machine cannot play must fail with
// its reason rather than be skipped.
inline bool underCI()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace quorvex::testing
