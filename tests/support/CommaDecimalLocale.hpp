#pragma once

#include <string>

namespace quorvex::testing {

// Makes German ("de_DE.UTF-8": a decimal comma, "." between thousands) the program's C and C++
// locale for the life of the object, and restores the previous ones after. The machine may have
// no locale installed, so the German one is built with localedef into a temporary folder once per
// program and found through LOCPATH. When that cannot be done, `active()` is false and nothing
// changes.
class ScopedCommaDecimalLocale {
public:
    ScopedCommaDecimalLocale();
    ~ScopedCommaDecimalLocale();
    ScopedCommaDecimalLocale(const ScopedCommaDecimalLocale&) = delete;
    ScopedCommaDecimalLocale& operator=(const ScopedCommaDecimalLocale&) = delete;

    [[nodiscard]] bool active() const { return active_; }

private:
    bool active_ = false;
    std::string previousCLocale_;
};

}  // namespace quorvex::testing
