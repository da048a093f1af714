import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The settings tab: every control shows the coordinator's settings through the model and hands
// each change straight back, which saves and applies it at once. Nothing is kept here.
Item {
    id: root
    required property DashboardViewModel model
    objectName: "settingsTab"

    readonly property var values: root.model.settingsValues

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true
    implicitWidth: 620
    implicitHeight: 560

    // Texts follow the language: isRTL is announced with every change of it.
    function tr(key, args) {
        void root.model.isRTL;
        return root.model.t(key, args === undefined ? [] : args);
    }
    // A text that reads in the window's direction whatever script it starts with ("العربية
    // (Arabic)" in an English list, "Français (French)" in an Arabic one).
    function inWindowDirection(text) {
        return (root.model.isRTL ? "\u200F" : "\u200E") + text;
    }
    // A text shown as it is on a button: "&" would otherwise mark a mnemonic.
    function plain(text) {
        return text.replace(/&/g, "&&");
    }
    function set(field, value) {
        root.model.updateSettingsValue(field, value);
    }

    component Toggle: ControlCheckBox {
        property string field
        objectName: "toggle_" + field
        // As wide as its card, where its text wraps; left at its text's width it would widen the card.
        Layout.fillWidth: true
        checked: root.values[field] === true
        onToggled: root.set(field, checked)
    }
    component PickerLabel: Label {
        font.pointSize: Typography.body
        color: ColorPalette.text
        horizontalAlignment: Text.AlignLeft
    }
    // A radio group on one settings field: its title, then one choice per entry.
    component RadioPicker: ColumnLayout {
        id: picker
        property string field
        property string title
        // { value, key } per choice, in order.
        property var choices: []
        spacing: 4
        Layout.fillWidth: true
        PickerLabel { text: picker.title }
        Repeater {
            model: picker.choices
            delegate: RadioButton {
                id: choice
                required property var modelData
                objectName: picker.field + "_" + modelData.value
                Layout.leftMargin: 8
                text: root.plain(root.tr(modelData.key))
                font.pointSize: Typography.body
                Layout.fillWidth: true
                padding: 2
                spacing: 6
                checked: root.values[picker.field] === modelData.value
                contentItem: Text {
                    leftPadding: !choice.mirrored ? choice.indicator.width + choice.spacing : 0
                    rightPadding: choice.mirrored ? choice.indicator.width + choice.spacing : 0
                    text: root.tr(choice.modelData.key)
                    font: choice.font
                    color: ColorPalette.text
                    wrapMode: Text.WordWrap
                    verticalAlignment: Text.AlignVCenter
                    horizontalAlignment: Text.AlignLeft
                }
                // The size of the check boxes beside it.
                indicator: Rectangle {
                    implicitWidth: 16
                    implicitHeight: 16
                    x: choice.mirrored ? choice.width - width - choice.rightPadding : choice.leftPadding
                    y: choice.topPadding + (choice.availableHeight - height) / 2
                    radius: 8
                    color: choice.down ? ColorPalette.faded(ColorPalette.text, 0.08) : ColorPalette.card
                    border.width: choice.visualFocus ? 2 : 1
                    border.color: choice.visualFocus || choice.checked ? ColorPalette.accent : ColorPalette.faded(ColorPalette.text, 0.35)
                    Rectangle {
                        anchors.centerIn: parent
                        width: 8
                        height: 8
                        radius: 4
                        color: ColorPalette.accent
                        visible: choice.checked
                    }
                }
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: root.set(picker.field, modelData.value)
            }
        }
    }
    // A menu-style picker whose entries are { text, value } or { divider: true }; a stored value
    // that no entry has shows `unmatchedText`.
    component MenuPicker: RowLayout {
        id: menuPicker
        property string title
        property var entries: []
        property var value
        property string unmatchedText
        property alias box: combo
        signal chosen(var value)
        function storedIndex() {
            return menuPicker.entries.findIndex(entry => !entry.divider && entry.value === menuPicker.value);
        }
        spacing: 8
        PickerLabel { text: menuPicker.title }
        ComboBox {
            id: combo
            objectName: menuPicker.objectName + "Box"
            Layout.minimumWidth: 180
            // As wide as its longest entry, so no row of its list is cut.
            implicitContentWidthPolicy: ComboBox.WidestText
            font.pointSize: Typography.body
            background: Rectangle {
                implicitWidth: 180
                implicitHeight: 26
                radius: 5
                color: combo.down ? ColorPalette.faded(ColorPalette.text, 0.08) : ColorPalette.card
                border.width: combo.visualFocus ? 2 : 1
                border.color: combo.visualFocus ? ColorPalette.accent : ColorPalette.faded(ColorPalette.text, 0.16)
            }
            model: menuPicker.entries
            textRole: "text"
            currentIndex: menuPicker.storedIndex()
            displayText: currentIndex >= 0 ? currentText : menuPicker.unmatchedText
            delegate: ItemDelegate {
                id: entryRow
                required property var modelData
                required property int index
                // Entries other than dividers have no "divider" key at all.
                readonly property bool isDivider: entryRow.modelData.divider === true
                objectName: menuPicker.objectName + "Entry" + index
                width: combo.width
                enabled: !entryRow.isDivider
                height: entryRow.isDivider ? 9 : implicitHeight
                text: entryRow.isDivider ? "" : root.inWindowDirection(root.plain(entryRow.modelData.text))
                font.pointSize: Typography.body
                highlighted: combo.highlightedIndex === index
                Rectangle {
                    objectName: menuPicker.objectName + "Divider" + entryRow.index
                    visible: entryRow.isDivider
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    width: parent.width - 16
                    height: 1
                    color: ColorPalette.faded(ColorPalette.text, 0.15)
                }
            }
            onActivated: index => {
                // Arrow keys step onto a divider: pass over it in the direction they went.
                const step = index >= menuPicker.storedIndex() ? 1 : -1;
                let chosen = index;
                while (menuPicker.entries[chosen] !== undefined && menuPicker.entries[chosen].divider) chosen += step;
                const entry = menuPicker.entries[chosen];
                if (entry !== undefined) menuPicker.chosen(entry.value);
                // The shown choice is always the stored one.
                currentIndex = Qt.binding(() => menuPicker.storedIndex());
            }
        }
    }

    // Tab walks the controls of every card; the focused one is scrolled into view.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            // The tab being unloaded as the focus leaves it has no window left to follow.
            if (!root) return;
            const focused = root.Window.activeFocusItem;
            let inside = false;
            for (let item = focused; item && !inside; item = item.parent) inside = item === scroll;
            if (!inside) return;
            const flickable = scroll.contentItem;
            const top = focused.mapToItem(flickable.contentItem, 0, 0).y;
            const bottom = top + focused.height;
            if (top < flickable.contentY) flickable.contentY = Math.max(0, top - 12);
            else if (bottom > flickable.contentY + flickable.height)
                flickable.contentY = Math.min(flickable.contentHeight - flickable.height, bottom - flickable.height + 12);
        }
    }

    ScrollView {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        clip: true

        Item {
            width: scroll.availableWidth
            implicitHeight: column.implicitHeight + 48

            ColumnLayout {
                id: column
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 20

                Label {
                    objectName: "settingsTitle"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    text: root.tr("settings.title")
                    font.pointSize: Typography.title
                    font.bold: true
                    color: ColorPalette.text
                }

                CardFrame {
                    objectName: "languageCard"
                    title: root.tr("settings.section.language")
                    symbol: "globe"
                    raised: true
                    spacing: 12

                    MenuPicker {
                        objectName: "languagePicker"
                        title: root.tr("settings.language.label")
                        value: root.values.preferredLanguageCode
                        unmatchedText: root.values.preferredLanguageCode
                        entries: [{ text: root.tr("settings.language.system"), value: "system" }, { divider: true }]
                                 .concat(root.model.languageChoices.map(language => ({ text: language.label, value: language.code }))) // qmllint disable type
                        onChosen: value => root.set("preferredLanguageCode", value)
                    }
                    // The buttons go onto a second line where a language's labels need it.
                    Flow {
                        Layout.fillWidth: true
                        spacing: 10
                        ControlButton {
                            objectName: "importLanguageButton"
                            controlSize: "small"
                            symbol: "square.and.arrow.down"
                            label: root.tr("settings.language.import")
                            onClicked: root.model.promptImportCustomLanguagePack()
                        }
                        ControlButton {
                            objectName: "exportLanguageButton"
                            controlSize: "small"
                            symbol: "square.and.arrow.up"
                            label: root.tr("settings.language.export")
                            onClicked: root.model.promptExportLanguageTemplate()
                        }
                    }
                }

                CardFrame {
                    objectName: "transferCard"
                    title: root.tr("settings.section.transfer")
                    symbol: "bolt.fill"
                    raised: true
                    spacing: 10

                    RadioPicker {
                        Layout.bottomMargin: 4
                        field: "speedProfile"
                        title: root.tr("settings.speed.label")
                        choices: [
                            { value: "turbo", key: "speed.turbo" },
                            { value: "balanced", key: "speed.balanced" },
                            { value: "verified", key: "speed.verified" }
                        ]
                    }
                    ColumnLayout {
                        Layout.bottomMargin: 4
                        Layout.fillWidth: true
                        spacing: 4
                        MenuPicker {
                            objectName: "workersPicker"
                            title: root.tr("settings.concurrency.label")
                            value: Number(root.values.maxConcurrentFileWorkers)
                            unmatchedText: root.tr("settings.concurrency.workers_count", [value])
                            entries: [{ text: root.tr("settings.concurrency.auto"), value: 0 }, { divider: true },
                                      { text: root.tr("settings.concurrency.sequential"), value: 1 }]
                                     .concat([2, 4, 5, 6, 8].map(count => ({ // qmllint disable type
                                         text: root.tr("settings.concurrency.workers_count", [count]), value: count })))
                            onChosen: value => root.set("maxConcurrentFileWorkers", value)
                        }
                        Label {
                            objectName: "concurrencyHint"
                            Layout.fillWidth: true
                            text: root.tr("settings.concurrency.hint")
                            font.pointSize: Typography.caption
                            color: ColorPalette.secondaryText
                            wrapMode: Text.WordWrap
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    Toggle { field: "useInstantAPFSClone"; label: root.tr("settings.toggle.apfs_clone") }
                    Toggle { field: "verifyTransfersWithChecksum"; label: root.tr("settings.toggle.verify_checksum") }
                    Toggle { field: "showTransferProgressHUD"; label: root.tr("settings.toggle.show_hud") }
                    Toggle { field: "autoCloseTransferHUD"; label: root.tr("settings.toggle.auto_close_hud") }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        Layout.bottomMargin: 2
                        implicitHeight: 1
                        color: ColorPalette.faded(ColorPalette.text, 0.1)
                    }
                    Toggle { field: "queueConcurrentTransfers"; label: root.tr("settings.toggle.queue_transfers") }
                    Toggle { field: "preventSleepDuringTransfers"; label: root.tr("settings.toggle.prevent_sleep") }
                    Toggle { field: "ejectExternalVolumeOnComplete"; label: root.tr("settings.toggle.eject_external") }
                    Toggle { field: "enableSmartExclusions"; label: root.tr("settings.toggle.smart_exclusions") }

                    ColumnLayout {
                        objectName: "exclusionEditor"
                        visible: root.values.enableSmartExclusions === true
                        Layout.leftMargin: 20
                        Layout.fillWidth: true
                        spacing: 8
                        TextField {
                            objectName: "exclusionField"
                            Layout.fillWidth: true
                            placeholderText: root.tr("settings.exclusions.placeholder")
                            placeholderTextColor: ColorPalette.secondaryText
                            font.pointSize: Typography.caption
                            text: root.model.excludedPatternsText
                            onTextEdited: root.model.updateExcludedPatternsText(text)
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 6
                            Repeater {
                                model: root.model.exclusionChips
                                delegate: Button {
                                    id: chip
                                    required property string modelData
                                    // Exact, case-sensitive: "node_Modules" is not "node_modules".
                                    readonly property bool active: root.values.excludedPatterns.indexOf(chip.modelData) >= 0
                                    objectName: "exclusionChip_" + chip.modelData
                                    text: root.plain(chip.modelData)
                                    font.pointSize: Typography.caption
                                    font.weight: Font.Medium
                                    leftPadding: 8
                                    rightPadding: 8
                                    topPadding: 3
                                    bottomPadding: 3
                                    palette.buttonText: chip.active ? ColorPalette.accentText : ColorPalette.secondaryText
                                    Keys.onReturnPressed: clicked()
                                    Keys.onEnterPressed: clicked()
                                    background: Rectangle {
                                        radius: height / 2
                                        color: chip.active ? ColorPalette.fill(ColorPalette.accent) : ColorPalette.faded(ColorPalette.text, 0.06)
                                        border.width: chip.visualFocus ? 1 : 0
                                        border.color: ColorPalette.accent
                                    }
                                    onClicked: root.model.toggleExclusionPreset(chip.modelData)
                                }
                            }
                        }
                    }
                }

                SettingsShortcutsCard {
                    model: root.model
                    shortcutsModel: root.model.shortcutSettings
                }

                CardFrame {
                    objectName: "conflictCard"
                    title: root.tr("settings.section.conflict")
                    symbol: "doc.on.doc"
                    raised: true
                    spacing: 12

                    RadioPicker {
                        field: "conflictStrategy"
                        title: root.tr("settings.conflict.label")
                        choices: [
                            { value: "ask", key: "conflict.ask" },
                            { value: "replaceIfNewer", key: "conflict.replace_if_newer" },
                            { value: "autoRename", key: "conflict.auto_rename" },
                            { value: "skip", key: "conflict.skip" },
                            { value: "replaceWithTrash", key: "conflict.replace_trash" }
                        ]
                    }
                }

                CardFrame {
                    objectName: "finderMenuCard"
                    title: root.tr("settings.section.menu")
                    symbol: "contextualmenu.and.cursorarrow"
                    raised: true
                    spacing: 10

                    // The focused edition has no quick utilities and no quick send.
                    Repeater {
                        model: [
                            { field: "showCutBadgeInFinder", key: "settings.toggle.badge" },
                            { field: "dimCutIcons", key: "settings.toggle.dim_icon" },
                            { field: "showUndoInContextMenu", key: "settings.toggle.undo" },
                            { field: "showNewFileMenu", key: "settings.toggle.new_file" },
                            { field: "showCopyPathMenu", key: "settings.toggle.copy_path" },
                            { field: "showQuickUtilitiesMenu", key: "settings.toggle.quick_utilities", full: true },
                            { field: "showQuickSendMenu", key: "settings.toggle.quick_send", full: true },
                            { field: "showPermanentDeleteMenu", key: "settings.toggle.permanent_delete" }
                        ].filter(entry => !entry.full || !root.model.isFocusedEdition) // qmllint disable type
                        delegate: Toggle {
                            required property var modelData
                            field: modelData.field
                            label: root.tr(modelData.key)
                        }
                    }
                }

                CardFrame {
                    objectName: "behaviorCard"
                    title: root.tr("settings.section.behavior")
                    symbol: "slider.horizontal.3"
                    raised: true
                    spacing: 10

                    Toggle { field: "playSoundOnComplete"; label: root.tr("settings.toggle.sound") }
                    Toggle { field: "showNotifications"; label: root.tr("settings.toggle.notifications") }
                    Toggle { field: "autoClearCutAfterPaste"; label: root.tr("settings.toggle.auto_clear") }
                    // On while the login item is registered, whatever the stored switch says.
                    ControlCheckBox {
                        objectName: "toggle_launchAtLogin"
                        label: root.tr("settings.toggle.launch_at_login")
                        checked: root.model.launchAtLoginEnabled || root.values.launchAtLogin === true
                        onToggled: root.model.setLaunchAtLogin(checked)
                    }
                    RowLayout {
                        objectName: "loginApprovalRow"
                        visible: root.model.launchAtLoginRequiresApproval
                        Layout.leftMargin: 20
                        Layout.fillWidth: true
                        spacing: 8
                        IconImage {
                            source: "image://symbol/exclamationmark.triangle.fill"
                            sourceSize.width: 13
                            sourceSize.height: 13
                            Layout.preferredWidth: 13
                            Layout.preferredHeight: 13
                            color: ColorPalette.warning
                        }
                        Label {
                            Layout.fillWidth: true
                            text: root.tr("settings.launch_at_login.approval_hint")
                            font.pointSize: Typography.caption
                            color: ColorPalette.secondaryText
                            wrapMode: Text.WordWrap
                            horizontalAlignment: Text.AlignLeft
                        }
                        ControlButton {
                            objectName: "openLoginItemsButton"
                            // Only where the desktop's settings list the applications started at login.
                            visible: root.model.canOpenLoginItemsSettings
                            controlSize: "mini"
                            label: root.tr("settings.launch_at_login.open_settings")
                            onClicked: root.model.openLoginItemsSettings()
                        }
                    }
                }

                CardFrame {
                    objectName: "feedbackCard"
                    raised: true
                    spacing: 12

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        IconImage {
                            source: "image://symbol/bubble.left.and.exclamationmark.bubble.right"
                            sourceSize.width: 18
                            sourceSize.height: 18
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                            color: ColorPalette.accent
                        }
                        Label {
                            objectName: "feedbackTooltip"
                            Layout.fillWidth: true
                            text: root.model.feedbackLinkTooltip
                            font.pointSize: Typography.body
                            color: ColorPalette.secondaryText
                            wrapMode: Text.WordWrap
                            horizontalAlignment: Text.AlignLeft
                        }
                        ControlButton {
                            objectName: "feedbackButton"
                            controlSize: "small"
                            symbol: "arrow.up.right"
                            label: root.model.feedbackLinkLabel
                            onClicked: root.model.openFeedbackLink()
                        }
                    }
                }
            }
        }
    }
}
