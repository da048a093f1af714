#include "app/state/CutSessionStore.hpp"

#include "core/sharedstate/StateFolderThread.hpp"

#include <utility>

namespace quorvex {

CutSessionStore::CutSessionStore(CutClipboardService repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)), known_(repository_.container.cutSessionFileURL())
{
}

// Every change of the session is written on the state's own thread: the loop waits for a frozen
// or stalled disk at most its deadline.
void CutSessionStore::stage(const std::vector<std::filesystem::path>& urls, TransferOperationMode mode)
{
    set(StateFolderThread::run([repository = repository_, urls, mode] { return repository.stage(urls, mode); }));
}

void CutSessionStore::append(const std::vector<std::filesystem::path>& urls, TransferOperationMode mode)
{
    set(StateFolderThread::run([repository = repository_, urls, mode] { return repository.append(urls, mode); }));
}

void CutSessionStore::removeItems(const std::set<std::string>& matchingPaths)
{
    set(StateFolderThread::run(
        [repository = repository_, matchingPaths] { return repository.removeItems(matchingPaths); }));
}

void CutSessionStore::clear()
{
    set(StateFolderThread::run([repository = repository_] { return repository.clear(); }));
}

void CutSessionStore::set(CutSession session)
{
    if (session == *session_) return;
    set(std::make_shared<const CutSession>(std::move(session)));
}

void CutSessionStore::set(std::shared_ptr<const CutSession> session)
{
    if (session == nullptr || session == session_) return;
    const bool changed = *session != *session_;
    session_ = std::move(session);
    if (changed) emit this->changed();
    else emit replaced();
}

}  // namespace quorvex
