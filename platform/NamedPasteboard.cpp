#include "platform/NamedPasteboard.hpp"

#include "platform/FileCoordination.hpp"
#include "platform/RuntimeDirectory.hpp"

#include <unistd.h>

#include <utility>

namespace quorvex {

namespace {

std::mutex overrideMutex;
std::shared_ptr<NamedPasteboardStore> overrideStore;

std::optional<std::filesystem::path> pasteboardFile(const std::string& name)
{
    try {
        return RuntimeDirectory::subfolder("pasteboards") / RuntimeDirectory::fileName(name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<NamedPasteboardStore> NamedPasteboardStore::current()
{
    std::lock_guard lock(overrideMutex);
    if (overrideStore) return overrideStore;
    static const auto live = std::make_shared<RuntimeFolderPasteboardStore>();
    return live;
}

std::shared_ptr<NamedPasteboardStore> NamedPasteboardStore::overrideCurrent(std::shared_ptr<NamedPasteboardStore> store)
{
    std::lock_guard lock(overrideMutex);
    return std::exchange(overrideStore, std::move(store));
}

std::optional<std::string> RuntimeFolderPasteboardStore::string(const std::string& pasteboardName) const
{
    const auto file = pasteboardFile(pasteboardName);
    if (!file) return std::nullopt;
    try {
        return AtomicFile::read(*file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool RuntimeFolderPasteboardStore::setString(const std::string& pasteboardName, const std::string& text)
{
    return updateString(pasteboardName, [&](const std::optional<std::string>&) { return text; });
}

void RuntimeFolderPasteboardStore::clearContents(const std::string& pasteboardName)
{
    const auto file = pasteboardFile(pasteboardName);
    if (!file) return;
    const CoordinationLock lock(*file, CoordinationLock::Mode::writing);
    ::unlink(file->c_str());
}

bool RuntimeFolderPasteboardStore::updateString(const std::string& pasteboardName, const Change& change)
{
    const auto file = pasteboardFile(pasteboardName);
    if (!file) return false;
    const CoordinationLock lock(*file, CoordinationLock::Mode::writing);
    std::optional<std::string> current;
    try {
        current = AtomicFile::read(*file);
    } catch (const std::exception&) {
    }
    const auto replacement = change(current);
    if (!replacement) return true;
    try {
        AtomicFile::write(*file, *replacement, 0600);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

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

ScopedPasteboardStore::ScopedPasteboardStore(std::shared_ptr<NamedPasteboardStore> store)
    : previous_(NamedPasteboardStore::overrideCurrent(std::move(store)))
{
}

ScopedPasteboardStore::~ScopedPasteboardStore()
{
    NamedPasteboardStore::overrideCurrent(std::move(previous_));
}

}  // namespace quorvex
