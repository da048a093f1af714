import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// What the tray icon opens: the header, the running transfer, the Accessibility hint, the staged
// items, the drop shelf and two tools, undo, and the footer. Everything is read from the
// coordinator and the transfer queue; every control calls one of them.
Rectangle {
    id: root
    required property QtObject model
    objectName: "menuBarPopoverView"

    readonly property QtObject coordinator: root.model.coordinator
    readonly property QtObject queue: root.model.transferQueue
    readonly property bool transferActive: root.queue !== null && root.queue.isTransferActive
    readonly property string phase: root.queue !== null ? root.queue.activePhase : ""
    readonly property bool preparing: root.phase === "scanning" || root.phase === "preparingFolders"
    readonly property bool indeterminate: root.preparing || root.phase === "cleaningUp"
    readonly property bool copyTransfer: root.queue !== null && root.queue.activeMode === "copy"
    readonly property bool paused: root.queue !== null && root.queue.activeViewModel !== null
                                   && root.queue.activeViewModel.snapshot.isPaused
    readonly property int stagedCount: root.coordinator.stagedItems.count
    readonly property bool copySession: root.coordinator.isCopySession
    readonly property bool showsHint: root.coordinator.finderShortcutsEnabled && !root.coordinator.isFinderShortcutsActive
    // A session without key access (Wayland) has nothing to grant: the hint only says so.
    readonly property bool canGrant: root.coordinator.isShortcutSessionSupported
    readonly property string dropShelfRefusal: root.coordinator.refusedHotKeys["toggleDropShelf"] ?? ""

    readonly property color accent: "#007aff"
    readonly property color blue: "#007aff"
    readonly property color orange: "#ff9500"
    readonly property color green: "#34c759"
    readonly property color primaryText: "#1d1d1f"
    readonly property color secondaryText: "#6e6e73"
    readonly property color tertiaryText: "#a1a1a6"

    // Every text through the coordinator; reading isRTL ties the binding to a language switch.
    function tr(key, args) {
        root.coordinator.isRTL;
        return root.coordinator.t(key, args === undefined ? [] : args);
    }

    LayoutMirroring.enabled: root.coordinator.isRTL
    LayoutMirroring.childrenInherit: true

    implicitWidth: 315
    implicitHeight: content.implicitHeight + 28
    color: "#f6f6f8"
    border.width: 1
    border.color: "#d2d2d7"

    // A full-width button with a symbol, its label at the leading edge.
    component ToolRowButton: ControlButton {
        id: toolRow
        property alias trailing: trailingSlot.data
        controlSize: "small"
        Layout.fillWidth: true
        contentItem: RowLayout {
            spacing: 6
            SymbolImage {
                symbol: toolRow.symbol
                size: 12
                color: root.primaryText
            }
            Label {
                Layout.fillWidth: true
                text: toolRow.text
                font: toolRow.font
                color: root.primaryText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            RowLayout {
                id: trailingSlot
                spacing: 0
            }
        }
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: "#dcdce0"
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        // Header.
        RowLayout {
            objectName: "popoverHeader"
            Layout.fillWidth: true
            spacing: 8

            // Drawn as a template: its shape in the text colour.
            IconImage {
                objectName: "emblemImage"
                visible: root.coordinator.emblemImageSource.length > 0
                source: root.coordinator.emblemImageSource
                sourceSize: Qt.size(34, 34)
                Layout.preferredWidth: 17
                Layout.preferredHeight: 17
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
                color: root.primaryText
            }
            SymbolImage {
                objectName: "emblemSymbol"
                visible: !root.coordinator.emblemImageSource.length
                symbol: root.coordinator.emblemFallbackSymbol
                size: 17
                color: root.primaryText
            }
            Label {
                objectName: "editionName"
                text: root.coordinator.displayName
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.primaryText
            }
            Item { Layout.fillWidth: true }
            ControlButton {
                objectName: "feedbackButton"
                kind: "plain"
                controlSize: "mini"
                symbol: "bubble.left.and.exclamationmark.bubble.right"
                symbolColor: root.secondaryText
                symbolSize: 11
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: root.coordinator.feedbackLinkTooltip
                onClicked: root.coordinator.openFeedbackLink()
            }
            Rectangle {
                objectName: "extensionStatusDot"
                Layout.preferredWidth: 8
                Layout.preferredHeight: 8
                radius: 4
                color: root.coordinator.isExtensionEnabled ? root.green : root.orange
            }
        }

        // Active transfer.
        ColumnLayout {
            objectName: "transferSection"
            visible: root.transferActive
            Layout.fillWidth: true
            spacing: 12
            Divider {}
            Rectangle {
                objectName: "transferCard"
                Layout.fillWidth: true
                implicitHeight: card.implicitHeight + 16
                radius: 8
                color: Qt.rgba(0, 0, 0, 0.05)

                ColumnLayout {
                    id: card
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        SymbolImage {
                            objectName: "transferModeSymbol"
                            symbol: root.copyTransfer ? "doc.on.doc.fill" : "scissors"
                            size: 11
                            color: root.copyTransfer ? root.blue : root.orange
                        }
                        Label {
                            objectName: "transferTitle"
                            text: root.tr("menubar.active_transfer")
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: root.copyTransfer ? root.blue : root.orange
                        }
                        Item { Layout.fillWidth: true }
                        Label {
                            objectName: "transferPercent"
                            visible: !root.preparing
                            text: (root.queue !== null ? root.queue.activePercent : 0) + "%"
                            font.pixelSize: 11
                            font.bold: true
                            color: root.primaryText
                        }
                        Label {
                            objectName: "transferPreparing"
                            visible: root.preparing
                            text: root.tr("transfer.status.preparing_short")
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: root.secondaryText
                        }
                    }
                    ProgressBar {
                        objectName: "transferProgressBar"
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        value: root.queue !== null ? root.queue.activePercent / 100 : 0
                        indeterminate: root.indeterminate
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Label {
                            objectName: "transferFileName"
                            Layout.fillWidth: true
                            text: root.queue !== null ? root.queue.activeCurrentFileName : ""
                            font.pixelSize: 10
                            color: root.secondaryText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                        Label {
                            objectName: "transferQueuedBadge"
                            visible: root.queue !== null && root.queue.queuedJobCount > 0
                            text: root.tr("transfer.queue.badge", [root.queue !== null ? root.queue.queuedJobCount : 0])
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: root.secondaryText
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        ControlButton {
                            objectName: "showProgressButton"
                            controlSize: "mini"
                            text: root.tr("menubar.show_hud")
                            onClicked: root.model.showProgressWindow()
                        }
                        ControlButton {
                            objectName: "pauseButton"
                            controlSize: "small"
                            symbol: root.paused ? "play.fill" : "pause.fill"
                            symbolSize: 10
                            onClicked: root.model.togglePause()
                        }
                        Item { Layout.fillWidth: true }
                        ControlButton {
                            objectName: "cancelTransferButton"
                            controlSize: "small"
                            symbol: "xmark"
                            symbolSize: 10
                            symbolColor: "#ff3b30"
                            onClicked: root.model.cancelTransfer()
                        }
                    }
                }
            }
        }

        // Accessibility hint.
        ColumnLayout {
            objectName: "accessibilitySection"
            visible: root.showsHint
            Layout.fillWidth: true
            spacing: 12
            Divider {}
            AbstractButton {
                id: hint
                objectName: "accessibilityHint"
                enabled: root.canGrant
                Layout.fillWidth: true
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                topPadding: 4
                bottomPadding: 4
                leftPadding: 6
                rightPadding: 6
                onClicked: root.coordinator.requestAccessibilityPermission()
                background: Rectangle {
                    radius: 7
                    color: Qt.rgba(1, 0.584, 0, hint.down ? 0.22 : 0.12)
                    border.width: hint.visualFocus ? 1 : 0
                    border.color: root.accent
                }
                contentItem: RowLayout {
                    spacing: 8
                    SymbolImage {
                        Layout.alignment: Qt.AlignTop
                        symbol: "keyboard.badge.ellipsis"
                        size: 14
                        color: root.orange
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Label {
                            objectName: "accessibilityHintTitle"
                            Layout.fillWidth: true
                            text: root.tr(root.canGrant ? "shortcut.accessibility.needed_title"
                                                        : "shortcut.session.unavailable_title")
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: root.primaryText
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignLeft
                        }
                        Label {
                            objectName: "accessibilityHintDetail"
                            Layout.fillWidth: true
                            text: root.tr(root.canGrant ? "shortcut.accessibility.grant_button"
                                                        : "shortcut.session.unavailable_body")
                            font.pixelSize: 10
                            color: root.secondaryText
                            wrapMode: Text.WordWrap
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    SymbolImage {
                        visible: root.canGrant
                        symbol: "chevron.right"
                        size: 9
                        color: root.tertiaryText
                        mirror: root.coordinator.isRTL
                    }
                }
            }
        }

        Divider {}

        // Staged items.
        Label {
            objectName: "queueEmptyText"
            visible: root.stagedCount === 0
            Layout.fillWidth: true
            text: root.tr("queue.empty")
            font.pixelSize: 11
            color: root.secondaryText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignLeft
        }
        ColumnLayout {
            objectName: "stagedList"
            visible: root.stagedCount > 0
            Layout.fillWidth: true
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "stagedTitle"
                    text: root.tr(root.copySession ? "queue.copy_items_ready" : "queue.items_ready", [root.stagedCount])
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: root.copySession ? root.blue : root.orange
                }
                Item { Layout.fillWidth: true }
                ControlButton {
                    objectName: "clearQueueButton"
                    kind: "borderless"
                    controlSize: "small"
                    text: root.tr("action.clear_queue")
                    onClicked: root.coordinator.clearCutQueue()
                }
            }
            Repeater {
                // Only the first few; the title's count tells how many there are.
                model: root.coordinator.firstStagedItems
                delegate: RowLayout {
                    id: stagedRow
                    required property var row
                    objectName: "stagedRow"
                    Layout.fillWidth: true
                    spacing: 6
                    SymbolImage {
                        symbol: stagedRow.row.isDirectory ? "folder.fill" : "doc.fill"
                        size: 11
                        color: root.secondaryText
                    }
                    Label {
                        objectName: "stagedRowName"
                        Layout.fillWidth: true
                        text: stagedRow.row.fileName
                        font.pixelSize: 11
                        color: root.primaryText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                    ControlButton {
                        objectName: "stagedRowRemove"
                        kind: "plain"
                        controlSize: "mini"
                        symbol: "xmark.circle.fill"
                        symbolSize: 10
                        symbolColor: root.tertiaryText
                        onClicked: root.coordinator.removeStagedItem(stagedRow.row.id)
                    }
                }
            }
        }

        // Drop shelf and tools.
        ColumnLayout {
            objectName: "toolsSection"
            visible: !root.coordinator.isFocusedEdition
            Layout.fillWidth: true
            spacing: 12
            Divider {}
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                ToolRowButton {
                    objectName: "dropShelfButton"
                    symbol: "tray.and.arrow.down.fill"
                    text: root.tr("menubar.toggle_drop_shelf")
                    onClicked: root.coordinator.toggleDropShelf()
                    trailing: [
                        Rectangle {
                            objectName: "dropShelfCount"
                            visible: root.model.dropShelfItemCount > 0
                            implicitWidth: countLabel.implicitWidth + 12
                            implicitHeight: countLabel.implicitHeight + 2
                            radius: height / 2
                            color: Qt.rgba(0, 0.478, 1, 0.18)
                            Label {
                                id: countLabel
                                objectName: "dropShelfCountText"
                                anchors.centerIn: parent
                                text: root.model.dropShelfItemCount
                                font.pixelSize: 10
                                font.bold: true
                                color: root.accent
                            }
                        },
                        Label {
                            objectName: "dropShelfShortcut"
                            visible: root.model.dropShelfItemCount === 0
                            text: root.coordinator.dropShelfShortcutText
                            font.pixelSize: 10
                            font.strikeout: root.dropShelfRefusal.length > 0
                            color: root.dropShelfRefusal.length > 0 ? root.orange : root.secondaryText
                        }
                    ]
                }
                // A shortcut the desktop refused is not shown as if it worked.
                Label {
                    objectName: "dropShelfShortcutRefused"
                    visible: root.dropShelfRefusal.length > 0
                    Layout.fillWidth: true
                    leftPadding: 6
                    rightPadding: 6
                    text: root.dropShelfRefusal.length > 0
                          ? root.tr(root.dropShelfRefusal, [root.coordinator.dropShelfShortcutText]) : ""
                    font.pixelSize: 10
                    color: root.orange
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignLeft
                }
                ToolRowButton {
                    objectName: "exifViewerButton"
                    symbol: "eye.slash.fill"
                    text: root.tr("menubar.open_exif_viewer")
                    onClicked: root.coordinator.openExifViewerFromMenuBar()
                }
                ToolRowButton {
                    objectName: "organizeDesktopButton"
                    symbol: "sparkles.rectangle.stack.fill"
                    text: root.tr("menubar.organize_desktop")
                    onClicked: root.coordinator.openDesktopOrganizerFromMenuBar()
                }
            }
        }

        // Undo.
        ColumnLayout {
            objectName: "undoSection"
            visible: root.coordinator.hasUndoableRecord
            Layout.fillWidth: true
            spacing: 12
            Divider {}
            ToolRowButton {
                objectName: "undoButton"
                symbol: "arrow.uturn.backward"
                text: root.tr("menu.undo_last_move")
                onClicked: root.coordinator.undoLatestMove()
            }
        }

        Divider {}

        // Footer.
        RowLayout {
            Layout.fillWidth: true
            ControlButton {
                objectName: "openWindowButton"
                kind: "prominent"
                controlSize: "small"
                text: root.tr("menubar.open_window")
                onClicked: root.model.openMainWindow()
            }
            Item { Layout.fillWidth: true }
            ControlButton {
                objectName: "quitButton"
                controlSize: "small"
                text: root.tr("menubar.quit")
                onClicked: root.model.quit()
            }
        }
    }
}
