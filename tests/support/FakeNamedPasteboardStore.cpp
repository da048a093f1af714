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
    std::lock_guard lock(mutex_);
    if (failWrites_) return false;
    ++writeCount_;
    texts_[pasteboardName] = text;
    return true;
}

void FakeNamedPasteboardStore::clearContents(const std::string& pasteboardName)
{
    std::lock_guard lock(mutex_);
    if (failWrites_) return;
    ++writeCount_;
    texts_.erase(pasteboardName);
}

bool FakeNamedPasteboardStore::updateString(const std::string& pasteboardName, const Change& change)
{
    std::lock_guard lock(mutex_);
    const auto found = texts_.find(pasteboardName);
    const auto replacement = change(found == texts_.end() ? std::nullopt : std::optional<std::string>(found->second));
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

}  // namespace quorvex
