#pragma once

#include "app/main-window/MainWindowOperations.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace quorvex {

class AppCoordinatorViewModel;

// What the settings tab's shortcuts card changes beyond the dashboard's own state: the shortcuts
// and their preset, the recorder (global hot keys let go while it records, held again after), the
// hot keys the desktop refused and the permissions the file manager's keys need. It hands every
// change to the coordinator's settings and the shortcut commands. Main thread only.
class SettingsShortcutsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the dashboard's model")
    Q_PROPERTY(QVariantMap shortcutValues READ shortcutValues NOTIFY settingsChanged)
    Q_PROPERTY(QString activeShortcutPreset READ activeShortcutPreset NOTIFY settingsChanged)
    Q_PROPERTY(bool isShortcutRecordingActive READ isShortcutRecordingActive NOTIFY shortcutRecordingActiveChanged)
    Q_PROPERTY(bool needsFinderAutomationPermission READ needsFinderAutomationPermission NOTIFY permissionFlagsChanged)
    Q_PROPERTY(QVariantMap refusedHotKeys READ refusedHotKeys NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool canOpenSystemKeyboardShortcuts READ canOpenSystemKeyboardShortcuts CONSTANT)

public:
    SettingsShortcutsModel(AppCoordinatorViewModel& coordinator, MainWindowOperations operations,
                           QObject* parent = nullptr);

    [[nodiscard]] QVariantMap shortcutValues() const;
    [[nodiscard]] QString activeShortcutPreset() const;
    [[nodiscard]] bool isShortcutRecordingActive() const { return isShortcutRecordingActive_; }
    [[nodiscard]] bool needsFinderAutomationPermission() const;
    [[nodiscard]] QVariantMap refusedHotKeys() const;
    [[nodiscard]] bool canOpenSystemKeyboardShortcuts() const;

    // One shortcut of the preferences ("cut", "copy", "paste", "undo", "cancelCut",
    // "toggleDropShelf") replaced as a whole.
    Q_INVOKABLE void updateShortcut(const QString& field, int keyCode, int modifiers, const QString& keyCharacter,
                                    bool isEnabled);
    // The same shortcut kept, switched off.
    Q_INVOKABLE void clearShortcut(const QString& field);
    Q_INVOKABLE void setFinderShortcutsEnabled(bool enabled);
    // By raw value; "custom" and unknown names change nothing.
    Q_INVOKABLE void applyShortcutPresetNamed(const QString& preset);
    // Global hot keys let go while a recorder records, held again after.
    Q_INVOKABLE void setShortcutRecordingActive(bool active);
    Q_INVOKABLE void refreshShortcutPermissions();
    Q_INVOKABLE void openSystemKeyboardShortcuts();
    Q_INVOKABLE void resetDefaultShortcuts();

signals:
    void settingsChanged();
    void shortcutRecordingActiveChanged();
    void permissionFlagsChanged();

private:
    AppCoordinatorViewModel& coordinator_;
    MainWindowOperations operations_;
    bool isShortcutRecordingActive_ = false;
};

}  // namespace quorvex
