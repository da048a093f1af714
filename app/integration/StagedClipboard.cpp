#include "app/integration/StagedClipboard.hpp"

#include "app/platform/GeneralPasteboard.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <utility>
#include <vector>

namespace quorvex {

void StagedClipboard::show(const CutSession& session)
{
    if (session.mode != TransferOperationMode::cut || session.isEmpty()) {
        release();
        return;
    }
    // Exactly as long as needed: what is kept is not doubled by a growing string's spare room.
    std::size_t length = 0;
    for (const auto& item : session.items) length += item.path.size() + 1;
    std::string paths;
    paths.reserve(length);
    for (const auto& item : session.items) (paths += item.path) += '\0';
    const auto shown = session.items.size() <= maximumListedItems ? Shown::cutFiles : Shown::paths;
    // Every new clipboard makes the file manager read each file on it again.
    if (shown_ == shown && shownPaths_ == paths && stillOurs()) return;
    if (shown == Shown::cutFiles) {
        std::vector<std::filesystem::path> items;
        items.reserve(session.items.size());
        for (const auto& item : session.items) items.emplace_back(item.path);
        pasteboard_.setCutFiles(items);
    } else {
        std::string text = paths;
        std::replace(text.begin(), text.end(), '\0', '\n');
        pasteboard_.setText(text);
    }
    shown_ = shown;
    shownPaths_ = std::move(paths);
    shownChangeCount_ = pasteboard_.changeCount();
}

void StagedClipboard::release()
{
    if (shown_ && stillOurs()) pasteboard_.clear();
    shown_.reset();
    shownPaths_.clear();
    shownPaths_.shrink_to_fit();
}

// Nothing was put there since, by us (a copied path) or anyone else.
bool StagedClipboard::stillOurs() const
{
    return pasteboard_.changeCount() == shownChangeCount_ && pasteboard_.ownsContents();
}

}  // namespace quorvex
