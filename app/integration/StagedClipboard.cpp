#include "app/integration/StagedClipboard.hpp"

#include "app/platform/GeneralPasteboard.hpp"

#include <utility>

namespace quorvex {

void StagedClipboard::show(const CutSession& session)
{
    if (session.mode != TransferOperationMode::cut || session.isEmpty()) {
        release();
        return;
    }
    std::vector<std::filesystem::path> items;
    items.reserve(session.items.size());
    for (const auto& item : session.items) items.emplace_back(item.path);
    const auto shown = items.size() <= maximumListedItems ? Shown::cutFiles : Shown::paths;
    // Every new clipboard makes the file manager read each file on it again.
    if (shown_ == shown && shownItems_ == items && stillOurs()) return;
    if (shown == Shown::cutFiles) {
        pasteboard_.setCutFiles(items);
    } else {
        std::string paths;
        for (const auto& item : items) (paths += item.native()) += '\n';
        pasteboard_.setText(paths);
    }
    shown_ = shown;
    shownItems_ = std::move(items);
    shownChangeCount_ = pasteboard_.changeCount();
}

void StagedClipboard::release()
{
    if (shown_ && stillOurs()) pasteboard_.clear();
    shown_.reset();
    shownItems_.clear();
}

// Nothing was put there since, by us (a copied path) or anyone else.
bool StagedClipboard::stillOurs() const
{
    return pasteboard_.changeCount() == shownChangeCount_ && pasteboard_.ownsContents();
}

}  // namespace quorvex
