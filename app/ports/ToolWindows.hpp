#pragma once

#include <memory>

namespace quorvex {

class DropShelfViewModel;
class ToolViewModel;

// The tool windows the coordinator opens.
class ToolWindows {
public:
    virtual ~ToolWindows() = default;
    // Shows the drop shelf with the model it was last shown with, if that still exists.
    virtual void showDropShelf() = 0;

    // Each tool window shows the model given last (the previous one is let go) and keeps it
    // until the next; its window is made once and reused, and the application comes to the front.
    virtual void presentBatchRename(std::unique_ptr<ToolViewModel> model) = 0;
    virtual void presentChecksum(std::unique_ptr<ToolViewModel> model) = 0;
    virtual void presentFolderOrganizer(std::unique_ptr<ToolViewModel> model) = 0;
    virtual void presentMediaTools(std::unique_ptr<ToolViewModel> model) = 0;

    // The drop shelf floats without taking the focus; items whose files are gone leave it
    // each time it shows. The model is not owned.
    virtual void showDropShelf(DropShelfViewModel& model) = 0;
    virtual void hideDropShelf() = 0;
    // Shows it when it is not visible, else hides it.
    virtual void toggleDropShelf(DropShelfViewModel& model) = 0;
    [[nodiscard]] virtual bool isDropShelfVisible() const = 0;
};

}  // namespace quorvex
