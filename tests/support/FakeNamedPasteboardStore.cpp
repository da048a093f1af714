/*
 * Keeps pasteboard texts in a map and lets a test make writes fail or wait. Each writing call
 * passes the gate first and only then takes the store's mutex, so reads, counts and the failure
 * switch keep working while writes are held. The gate has its own mutex, which is never held
 * together with the store's.
 */
#include "tests/support/FakeNamedPasteboardStore.hpp"

namespace quorvex {

std::optional<std::string> FakeNamedPasteboardStore::string(const std::string& pasteboardName) const
{
    std::lock_guard lock(mutex_);
    const auto found = texts_.find(pasteboardName);
    if (found == texts_.end()) return std::nullopt;
    return found->second;
}

bool FakeNamedPasteboardStore::setString(const std::string& pasteboardName, const std::string& text)
{
    passGate(pasteboardName);
    std::lock_guard lock(mutex_);
    if (failWrites_) return false;
    ++writeCount_;
    texts_[pasteboardName] = text;
    return true;
}

void FakeNamedPasteboardStore::clearContents(const std::string& pasteboardName)
{
    passGate(pasteboardName);
    std::lock_guard lock(mutex_);
    if (failWrites_) return;
    // Clearing a name that has no text still counts as a write.
    ++writeCount_;
    texts_.erase(pasteboardName);
}

bool FakeNamedPasteboardStore::updateString(const std::string& pasteboardName, const Change& change)
{
    passGate(pasteboardName);
    std::lock_guard lock(mutex_);
    const auto found = texts_.find(pasteboardName);
    // The change runs under the store's mutex, which makes reading and replacing one step; it must
    // not call back into this store, as the mutex is not recursive.
    const auto replacement = change(found == texts_.end() ? std::nullopt : std::optional<std::string>(found->second));
    // No replacement leaves the text alone: that is a success even while writes fail, and is not
    // counted.
    if (!replacement) return true;
    if (failWrites_) return false;
    ++writeCount_;
    texts_[pasteboardName] = *replacement;
    return true;
}

void FakeNamedPasteboardStore::setFailWrites(bool fail)
{
    std::lock_guard lock(mutex_);
    failWrites_ = fail;
}

int FakeNamedPasteboardStore::writeCount() const
{
    std::lock_guard lock(mutex_);
    return writeCount_;
}

void FakeNamedPasteboardStore::holdWrites(const std::string& nameEnding)
{
    std::lock_guard lock(gateMutex_);
    heldEnding_ = nameEnding;
}

void FakeNamedPasteboardStore::releaseWrites()
{
    {
        std::lock_guard lock(gateMutex_);
        heldEnding_.reset();
    }
    gateOpened_.notify_all();
}

int FakeNamedPasteboardStore::heldWrites() const
{
    std::lock_guard lock(gateMutex_);
    return heldWrites_;
}

void FakeNamedPasteboardStore::passGate(const std::string& pasteboardName)
{
    std::unique_lock lock(gateMutex_);
    const auto held = [&] { return heldEnding_ && pasteboardName.ends_with(*heldEnding_); };
    if (!held()) return;
    ++heldWrites_;
    gateOpened_.wait(lock, [&] { return !held(); });
    --heldWrites_;
}

}  // namespace quorvex
