#include "app/state/CutSessionStore.hpp"

#include "core/sharedstate/StateFolderThread.hpp"
#include "platform/Date.hpp"
#include "platform/Log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace quorvex {

namespace {

constexpr std::string_view logCategory = "transfer";

}  // namespace

CutSessionStore::CutSessionStore(CutClipboardService repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)), known_(repository_.container.cutSessionFileURL())
{
}

// Every change of the session is written on the state's own thread: the loop waits for a frozen
// or stalled disk at most its deadline, and the change is held once it lands.
template <typename Work>
void CutSessionStore::change(Work work)
{
    set(LateChanges::run(*this, std::move(work),
                         [](CutSessionStore& store, const StateFolderThread::Outcome<CutSession>& landed) {
                             if (const auto* error = std::get_if<std::exception_ptr>(&landed)) {
                                 emit store.lateChangeFailed(*error);
                             } else {
                                 store.set(std::get<CutSession>(landed));
                             }
                         }));
}

void CutSessionStore::stage(const std::vector<std::filesystem::path>& urls, TransferOperationMode mode)
{
    change([repository = repository_, urls, mode] { return repository.stage(urls, mode); });
}

void CutSessionStore::append(const std::vector<std::filesystem::path>& urls, TransferOperationMode mode)
{
    change([repository = repository_, urls, mode] { return repository.append(urls, mode); });
}

void CutSessionStore::removeItems(const std::set<std::string>& matchingPaths)
{
    change([repository = repository_, matchingPaths] { return repository.removeItems(matchingPaths); });
}

void CutSessionStore::clear()
{
    change([repository = repository_] { return repository.clear(); });
}

void CutSessionStore::set(CutSession session)
{
    withdrawn_ = false;
    if (session == *session_) return;
    set(std::make_shared<const CutSession>(std::move(session)));
}

void CutSessionStore::set(std::shared_ptr<const CutSession> session)
{
    lateChanges_.held();
    withdrawn_ = false;
    if (session == nullptr || session == session_) return;
    const bool changed = *session != *session_;
    session_ = std::move(session);
    if (changed) emit this->changed();
    else emit replaced();
}

void CutSessionStore::withdraw(const SharedContainerStore& container)
{
    const auto file = container.cutSessionFileURL();
    const auto aside = container.withdrawnCutSessionFileURL();
    // Only a session: whatever else stands there is no cut a paste could take.
    struct stat found {};
    if (::lstat(file.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) return;
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        // No file: nothing was staged here to paste by mistake.
        if (errno != ENOENT)
            Log::error(logCategory, "the cut session replaced by a failed staging stays in effect: " + file.string() +
                                        ": " + std::strerror(errno));
        return;
    }
    // Stamped now, rounded up to an even second: FAT keeps whole 2 seconds and rounds down, so a
    // finer stamp may fall before a session staged a moment earlier. Every volume keeps an even
    // second as it is; a session the mirror holds from after this is a newer staging.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(Dates::now().time_since_epoch()).count();
    const timespec stamp{static_cast<time_t>(seconds + seconds % 2), 0};
    const timespec times[2]{stamp, stamp};
    if (::utimensat(AT_FDCWD, aside.c_str(), times, 0) != 0)
        Log::error(logCategory, "the withdrawn cut session keeps its old time: " + std::string(std::strerror(errno)));
    Log::info(logCategory, "the cut session replaced by a failed staging was set aside as " + aside.string());
}

bool CutSessionStore::isWithdrawn(const SharedContainerStore& container, const CutSession& read)
{
    struct stat aside {};
    if (::stat(container.withdrawnCutSessionFileURL().c_str(), &aside) != 0) return false;
    struct stat present {};
    if (::lstat(container.cutSessionFileURL().c_str(), &present) == 0 || errno != ENOENT) return false;
    const Date withdrawnAt{std::chrono::duration_cast<Date::duration>(std::chrono::seconds(aside.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(aside.st_mtim.tv_nsec))};
    return read.isEmpty() || read.updatedAt <= withdrawnAt;
}

void CutSessionStore::forgetWithdrawn(const SharedContainerStore& container)
{
    if (::unlink(container.withdrawnCutSessionFileURL().c_str()) != 0 && errno != ENOENT)
        Log::error(logCategory, "the withdrawn cut session stays: " + std::string(std::strerror(errno)));
}

}  // namespace quorvex
