#pragma once
#include "tests/support/QuietFork.hpp"

// The tests run as root, whom file permissions never stop. Checks of permission failures run in
// a child process that has become the user "nobody".

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace quorvex::testing {

inline constexpr uid_t unprivilegedId = 65534;

// The text `body` returns, computed as an unprivileged user (in this process when it already is
// one); absent, with the reason in `whyNot`, when the child cannot drop its privileges.
inline std::optional<std::string> runUnprivileged(const std::function<std::string()>& body, std::string& whyNot)
{
    if (::geteuid() != 0) return body();
    int channel[2];
    if (::pipe(channel) != 0) {
        whyNot = "no pipe";
        return std::nullopt;
    }
    const pid_t child = quorvex::testing::forkWhenQuiet();
    if (child < 0) {
        whyNot = "cannot fork";
        return std::nullopt;
    }
    if (child == 0) {
        ::close(channel[0]);
        std::string text;
        int status = 0;
        if (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedId) != 0 || ::setuid(unprivilegedId) != 0) {
            status = 2;
        } else {
            try {
                text = body();
            } catch (const std::exception& error) {
                text = std::string("exception: ") + error.what();
            }
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t written = ::write(channel[1], text.data() + done, text.size() - done);
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
        }
        // No destructors: the parent's temporary folders are not the child's to remove.
        ::_exit(status);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        whyNot = "cannot run as an unprivileged user here";
        return std::nullopt;
    }
    return text;
}

}  // namespace quorvex::testing
