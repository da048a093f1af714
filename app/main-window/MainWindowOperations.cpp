/*
 * Collects, from one coordinator, the references the main window's models act through: its
 * operation classes and two layers from its parts. It binds references only, so the coordinator's
 * objects must outlive the result.
 */
#include "app/main-window/MainWindowOperations.hpp"

#include "app/shell/AppCoordinatorViewModel.hpp"

namespace quorvex {

MainWindowOperations MainWindowOperations::of(AppCoordinatorViewModel& coordinator)
{
    const auto& parts = coordinator.parts();
    // These four come as pointers and are dereferenced unchecked, so they must already exist.
    return {.settings = *coordinator.settingsCommands(),
            .shortcuts = *coordinator.shortcutCommands(),
            .transfers = coordinator.transferCommands(),
            .undo = coordinator.undoCommands(),
            .tools = *coordinator.toolCommands(),
            .files = *coordinator.fileCommands(),
            .workspace = parts.workspace,
            .hotKeys = parts.globalShortcutManager};
}

}  // namespace quorvex
