import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The keyboard shortcuts card of the settings tab: the file-manager shortcuts switch, their
// preset, the permission boxes, one recorder per shortcut, and reset.
CardFrame {
    id: card
    required property DashboardViewModel model
    required property SettingsShortcutsModel shortcutsModel
    objectName: "shortcutsCard"
    title: card.tr("settings.section.shortcuts")
    symbol: "keyboard"
    raised: true
    spacing: 12

    readonly property var values: card.model.settingsValues
    readonly property var shortcuts: card.shortcutsModel.shortcutValues
    readonly property bool finderShortcutsOn: card.values.enableFinderShortcuts

    // Texts follow the language: isRTL is announced with every change of it.
    function tr(key, args) {
        void card.model.isRTL;
        return card.model.t(key, args === undefined ? [] : args);
    }

    component Caption: Label {
        Layout.fillWidth: true
        font.pointSize: Typography.caption
        color: ColorPalette.secondaryText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignLeft
    }
    component Notice: Rectangle {
        id: notice
        property color tint
        property real tintOpacity: 0.12
        default property alias content: noticeColumn.data
        property alias spacing: noticeColumn.spacing
        Layout.fillWidth: true
        implicitHeight: noticeColumn.implicitHeight + 20
        radius: 8
        color: ColorPalette.faded(notice.tint, notice.tintOpacity)
        ColumnLayout {
            id: noticeColumn
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
        }
    }
    component NoticeTitle: RowLayout {
        property string symbol
        property color tint
        property string text
        spacing: 8
        SymbolImage {
            symbol: parent.symbol
            color: parent.tint
        }
        Label {
            Layout.fillWidth: true
            text: parent.text
            font.pointSize: Typography.body
            font.weight: Font.DemiBold
            color: ColorPalette.text
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignLeft
        }
    }

    Caption {
        objectName: "shortcutsHint"
        text: card.tr("settings.shortcuts.hint")
    }

    ControlCheckBox {
        objectName: "finderShortcutsToggle"
        label: card.tr("shortcut.enable_finder_toggle")
        font.weight: Font.Medium
        checked: card.finderShortcutsOn
        onToggled: card.shortcutsModel.setFinderShortcutsEnabled(checked)
    }

    // The preset of the cut, copy and paste keys, shown as the three keys derive it.
    ColumnLayout {
        objectName: "shortcutPresetGroup"
        visible: card.finderShortcutsOn
        Layout.fillWidth: true
        spacing: 6
        // The choices go below their label where a language's texts need the room.
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Label {
                height: implicitHeight
                text: card.tr("shortcut.preset.label")
                font.pointSize: Typography.body
                color: ColorPalette.text
            }
            SegmentedPicker {
                objectName: "shortcutPresetPicker"
                namePrefix: "shortcutPreset"
                options: [
                    { name: "directCommand", value: "directCommand", text: card.tr("shortcut.preset.direct") },
                    { name: "controlCommand", value: "controlCommand", text: card.tr("shortcut.preset.control_cmd") },
                    { name: "custom", value: "custom", text: card.tr("shortcut.preset.custom") }
                ]
                current: card.shortcutsModel.activeShortcutPreset
                onChosen: value => card.shortcutsModel.applyShortcutPresetNamed(value)
            }
        }
        Label {
            Layout.fillWidth: true
            text: card.tr("shortcut.preset.hint")
            font.pointSize: Typography.caption
            color: ColorPalette.secondaryText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignLeft
        }
    }

    Notice {
        objectName: "shortcutsReadyBox"
        visible: card.finderShortcutsOn && card.model.isFinderShortcutsActive
        tint: ColorPalette.success
        tintOpacity: 0.1
        RowLayout {
            spacing: 8
            IconImage {
                source: "image://symbol/checkmark.circle.fill"
                sourceSize.width: 14
                sourceSize.height: 14
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                color: ColorPalette.success
            }
            Caption { text: card.tr("shortcut.accessibility.ready") }
        }
    }

    Notice {
        objectName: "accessibilityBox"
        visible: card.finderShortcutsOn && !card.model.isFinderShortcutsActive
        tint: ColorPalette.warning
        NoticeTitle {
            symbol: "exclamationmark.triangle.fill"
            tint: ColorPalette.warning
            text: card.tr(card.model.isShortcutSessionSupported ? "shortcut.accessibility.needed_title"
                                                                : "shortcut.session.unavailable_title")
        }
        Caption {
            text: card.tr(card.model.isShortcutSessionSupported ? "shortcut.accessibility.needed_body"
                                                                : "shortcut.session.unavailable_body")
        }
        // Nothing to grant where the session lets no application take keys.
        Flow {
            visible: card.model.isShortcutSessionSupported
            Layout.fillWidth: true
            spacing: 8
            ControlButton {
                objectName: "grantAccessibilityButton"
                controlSize: "small"
                kind: "prominent"
                symbol: "lock.open.fill"
                label: card.tr("shortcut.accessibility.grant_button")
                onClicked: card.model.requestAccessibilityPermission()
            }
            ControlButton {
                objectName: "resetAccessibilityButton"
                controlSize: "small"
                symbol: "arrow.counterclockwise"
                label: card.tr("shortcut.accessibility.reset_button")
                onClicked: card.model.resetStaleAccessibilityPermission()
            }
            ControlButton {
                objectName: "refreshShortcutStatusButton"
                controlSize: "small"
                symbol: "arrow.clockwise"
                label: card.tr("action.refresh_status")
                onClicked: card.shortcutsModel.refreshShortcutPermissions()
            }
        }
    }

    Notice {
        objectName: "automationBox"
        visible: card.finderShortcutsOn && card.shortcutsModel.needsFinderAutomationPermission
        tint: ColorPalette.warning
        spacing: 6
        NoticeTitle {
            symbol: "hand.raised.fill"
            tint: ColorPalette.warning
            text: card.tr("shortcut.automation.needed_title")
        }
        Caption { text: card.tr("shortcut.automation.needed_body") }
    }

    // The global shortcuts the desktop refused, each with why.
    Repeater {
        model: [
            { field: "undo", key: "shortcut.undo.label" },
            { field: "cancelCut", key: "shortcut.cancel.label" },
            { field: "toggleDropShelf", key: "shortcut.drop_shelf.label" }
        ].filter(row => card.shortcutsModel.refusedHotKeys[row.field] !== undefined) // qmllint disable type
        delegate: Caption {
            required property var modelData
            objectName: "shortcutRefused_" + modelData.field
            color: ColorPalette.warning
            text: card.tr(modelData.key) + ": " + card.tr(card.shortcutsModel.refusedHotKeys[modelData.field],
                                                          [card.shortcuts[modelData.field].displayString])
        }
    }

    // One row per shortcut; the focused edition has no drop shelf.
    Repeater {
        model: [
            { field: "cut", key: "shortcut.cut.label" },
            { field: "copy", key: "shortcut.copy.label" },
            { field: "paste", key: "shortcut.paste.label" },
            { field: "undo", key: "shortcut.undo.label" },
            { field: "cancelCut", key: "shortcut.cancel.label" },
            { field: "toggleDropShelf", key: "shortcut.drop_shelf.label" }
        ].filter(row => row.field !== "toggleDropShelf" || !card.model.isFocusedEdition) // qmllint disable type
        delegate: RowLayout {
            id: row
            required property var modelData
            readonly property var spec: card.shortcuts[row.modelData.field]
            objectName: "shortcutRow_" + row.modelData.field
            Layout.fillWidth: true
            spacing: 8
            // The label wraps; the shortcut beside it is always shown whole.
            Label {
                objectName: "shortcutLabel_" + row.modelData.field
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                text: card.tr(row.modelData.key)
                font.pointSize: Typography.body
                color: ColorPalette.text
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
            }
            ShortcutRecorderButton {
                objectName: "shortcutRecorder_" + row.modelData.field
                Layout.minimumWidth: implicitWidth
                shortcut: row.spec
                promptText: card.tr("shortcut.record.prompt")
                onUpdated: (keyCode, modifiers, keyCharacter) =>
                    card.shortcutsModel.updateShortcut(row.modelData.field, keyCode, modifiers, keyCharacter, true)
                onIsRecordingChanged: card.shortcutsModel.setShortcutRecordingActive(isRecording)
            }
            // Switches the shortcut off and keeps its keys, so switching it on again is one recording.
            Button {
                id: clearButton
                objectName: "shortcutClear_" + row.modelData.field
                visible: row.spec.isEnabled
                flat: true
                padding: 2
                icon.source: "image://symbol/xmark.circle.fill"
                icon.width: 16
                icon.height: 16
                icon.color: ColorPalette.secondaryText
                display: AbstractButton.IconOnly
                text: card.tr("shortcut.clear.help")
                ToolTip.visible: clearButton.hovered
                ToolTip.text: clearButton.text
                ToolTip.delay: 600
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                background: Rectangle {
                    implicitWidth: 20
                    implicitHeight: 20
                    radius: 10
                    color: clearButton.down ? ColorPalette.faded(ColorPalette.text, 0.12) : "transparent"
                    border.width: clearButton.visualFocus ? 1 : 0
                    border.color: ColorPalette.accent
                }
                onClicked: card.shortcutsModel.updateShortcut(row.modelData.field, row.spec.keyCode, row.spec.modifiers,
                                                     row.spec.keyCharacter, false)
            }
            // Keeps the recorders in one column whether a row has its clear button or not.
            Item {
                visible: !row.spec.isEnabled
                implicitWidth: 20
                implicitHeight: 20
            }
        }
    }

    Flow {
        Layout.topMargin: 4
        Layout.fillWidth: true
        spacing: 10
        ControlButton {
            objectName: "openKeyboardSettingsButton"
            // Only where the desktop's settings have a keyboard page.
            visible: card.shortcutsModel.canOpenSystemKeyboardShortcuts
            controlSize: "small"
            symbol: "gearshape"
            label: card.tr("shortcut.open_system_settings")
            onClicked: card.shortcutsModel.openSystemKeyboardShortcuts()
        }
        ControlButton {
            objectName: "resetShortcutsButton"
            controlSize: "small"
            label: card.tr("shortcut.reset_defaults")
            onClicked: card.shortcutsModel.resetDefaultShortcuts()
        }
    }
}
