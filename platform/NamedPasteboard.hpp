#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// Named plain-text pasteboards that every process of this user can read and write. Each holds
// at most one text; a writer replaces the whole of it.
class NamedPasteboardStore {
public:
    virtual ~NamedPasteboardStore() = default;

    // The text on the pasteboard, or absent when it holds none or cannot be read.
    [[nodiscard]] virtual std::optional<std::string> string(const std::string& pasteboardName) const = 0;
    // Replaces the pasteboard's text. Returns false when it could not be written (the old text
    // then stays).
    virtual bool setString(const std::string& pasteboardName, const std::string& text) = 0;
    virtual void clearContents(const std::string& pasteboardName) = 0;
    // Reads and replaces the text in one step that no other writer of the pasteboard, in this
    // process or another, can fall between. `change` gets the current text (absent when there is
    // none) and returns the new one, or absent to leave it as it is. Returns false when the new
    // text could not be written.
    using Change = std::function<std::optional<std::string>(const std::optional<std::string>&)>;
    virtual bool updateString(const std::string& pasteboardName, const Change& change) = 0;
    // The same for a caller on a main loop, which must not wait for another process: absent,
    // with nothing read or changed, when another process holds the pasteboards at this moment.
    virtual std::optional<bool> updateStringWithoutWaiting(const std::string& pasteboardName, const Change& change)
    {
        return updateString(pasteboardName, change);
    }
    // The same for a worker, which waits as long as updateString but must tell a lock it could
    // not have from a failed write: absent, with nothing read or changed, when another process
    // kept the pasteboards past the patience. Logs nothing of the lock.
    virtual std::optional<bool> updateStringUnlessLocked(const std::string& pasteboardName, const Change& change)
    {
        return updateString(pasteboardName, change);
    }
    // Keeps a text its reader found damaged out of the way, so the next write does not lose it.
    // A store whose texts are no files keeps nothing.
    virtual void setAside(const std::string& /*pasteboardName*/, std::string_view /*why*/) {}

    // The longest text a pasteboard holds; a longer one reads as damaged.
    static constexpr std::size_t maximumTextBytes = 16 * 1024 * 1024;

    // The store of this process: the runtime folder's, unless a test put another in its place.
    static std::shared_ptr<NamedPasteboardStore> current();
    // nullptr restores the runtime folder's store; returns the store put in place before.
    static std::shared_ptr<NamedPasteboardStore> overrideCurrent(std::shared_ptr<NamedPasteboardStore> store);
};

// One file per pasteboard in the runtime folder's "pasteboards" folder, replaced atomically so
// that a reader in the other program sees the old or the new text, never a part. Writers hold
// the folder's coordination lock, waiting for it at most CoordinationLock::defaultPatience: a
// write that finds it held longer fails, and the old text stays.
class RuntimeFolderPasteboardStore final : public NamedPasteboardStore {
public:
    [[nodiscard]] std::optional<std::string> string(const std::string& pasteboardName) const override;
    bool setString(const std::string& pasteboardName, const std::string& text) override;
    void clearContents(const std::string& pasteboardName) override;
    bool updateString(const std::string& pasteboardName, const Change& change) override;
    std::optional<bool> updateStringWithoutWaiting(const std::string& pasteboardName, const Change& change) override;
    std::optional<bool> updateStringUnlessLocked(const std::string& pasteboardName, const Change& change) override;
    // As "<file>.damaged-<time>" beside the pasteboard's file. Something other than a regular
    // file of a sane size at a pasteboard's place is set aside by the store itself.
    void setAside(const std::string& pasteboardName, std::string_view why) override;

private:
    static std::optional<bool> update(const std::string& pasteboardName, const Change& change,
                                      std::chrono::milliseconds patience);
};

// Puts a store in place for the life of the object and restores the previous one after.
class ScopedPasteboardStore {
public:
    explicit ScopedPasteboardStore(std::shared_ptr<NamedPasteboardStore> store);
    ~ScopedPasteboardStore();
    ScopedPasteboardStore(const ScopedPasteboardStore&) = delete;
    ScopedPasteboardStore& operator=(const ScopedPasteboardStore&) = delete;

private:
    std::shared_ptr<NamedPasteboardStore> previous_;
};

}  // namespace quorvex
