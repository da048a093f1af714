/*
 * Turns each staging request into a new session from the repository and passes it to set(), which
 * decides whether to swap the held session and which signal to emit.
 */
#include "app/ports/CutSessionStore.hpp"

#include <utility>

namespace quorvex {

CutSessionStore::CutSessionStore(CutClipboardService repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository))
{
}

void CutSessionStore::stage(const std::vector<std::filesystem::path>& urls, TransferOperationMode mode)
{
    set(repository_.stage(urls, mode));
}

void CutSessionStore::append(const std::vector<std::filesystem::path>& urls, TransferOperationMode mode)
{
    set(repository_.append(urls, mode));
}

void CutSessionStore::removeItems(const std::set<std::string>& matchingPaths)
{
    set(repository_.removeItems(matchingPaths));
}

void CutSessionStore::clear() { set(repository_.clear()); }

void CutSessionStore::set(CutSession session)
{
    // Equal content keeps the held pointer and emits nothing.
    if (session == *session_) return;
    set(std::make_shared<const CutSession>(std::move(session)));
}

void CutSessionStore::set(std::shared_ptr<const CutSession> session)
{
    // Null is refused because session_ is dereferenced without a check.
    if (session == nullptr || session == session_) return;
    // Compared before the move, which empties the argument. A different object with equal content
    // is still adopted, but announced by replaced() instead of changed().
    const bool changed = *session != *session_;
    session_ = std::move(session);
    if (changed) emit this->changed();
    else emit replaced();
}

}  // namespace quorvex
