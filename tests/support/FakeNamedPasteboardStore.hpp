#pragma once

#include "platform/NamedPasteboard.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quorvex {

// In-memory stand-in for tests; `failWrites` makes every write fail.
class FakeNamedPasteboardStore final : public NamedPasteboardStore {
public:
    [[nodiscard]] std::optional<std::string> string(const std::string& pasteboardName) const override;
    bool setString(const std::string& pasteboardName, const std::string& text) override;
    void clearContents(const std::string& pasteboardName) override;
    bool updateString(const std::string& pasteboardName, const Change& change) override;

    void setFailWrites(bool fail);
    // A gate: writes to the pasteboards whose name ends with `nameEnding` wait, on their own
    // threads, until the gate opens.
    void holdWrites(const std::string& nameEnding);
    void releaseWrites();
    // How many writes wait at the gate now.
    [[nodiscard]] int heldWrites() const;
    // How many writes (set or clear) reached the store.
    [[nodiscard]] int writeCount() const;

private:
    void passGate(const std::string& pasteboardName);

    mutable std::mutex gateMutex_;
    std::condition_variable gateOpened_;
    std::optional<std::string> heldEnding_;
    int heldWrites_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> texts_;
    bool failWrites_ = false;
    int writeCount_ = 0;
};

}  // namespace quorvex
