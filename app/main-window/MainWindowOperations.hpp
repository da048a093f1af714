#pragma once

namespace quorvex {

class AppCoordinatorViewModel;
class FileCommands;
class GlobalShortcutManager;
class SettingsCommands;
class ShortcutCommands;
class ToolCommands;
class TransferCommands;
class UndoCommands;
class Workspace;

// The operations the main window's models carry out for their views, given to them when they are
// made: the views call only their model, and the model only these and the coordinator's own.
// Not owned; they outlive the models.
struct MainWindowOperations {
    SettingsCommands& settings;
    ShortcutCommands& shortcuts;
    TransferCommands& transfers;
    UndoCommands& undo;
    ToolCommands& tools;
    FileCommands& files;
    Workspace& workspace;
    GlobalShortcutManager& hotKeys;

    // The coordinator's operation classes and the desktop layers it was given.
    [[nodiscard]] static MainWindowOperations of(AppCoordinatorViewModel& coordinator);
};

}  // namespace quorvex
