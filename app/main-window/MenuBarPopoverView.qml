import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// What the tray icon opens: the header, the running transfer, the Accessibility hint, the staged
// items, the drop shelf and two tools, undo, and the footer. Everything is read from the model
// and the transfer queue it gives; every control calls one of them.
Rectangle {
    id: root
    required property MenuBarPopover model
    objectName: "menuBarPopoverView"

    // Any object with the transfer queue's view properties, or null.
    readonly property var queue: root.model.transferQueue
    readonly property bool transferActive: root.queue !== null && root.queue.isTransferActive
    readonly property string phase: root.queue !== null ? root.queue.activePhase : ""
    readonly property bool preparing: root.phase === "scanning" || root.phase === "preparingFolders"
    readonly property bool indeterminate: root.preparing || root.phase === "cleaningUp"
    readonly property bool copyTransfer: root.queue !== null && root.queue.activeMode === "copy"
    readonly property bool paused: root.queue !== null && root.queue.activeViewModel !== null
                                   && root.queue.activeViewModel.snapshot.isPaused
    readonly property int stagedCount: root.model.stagedItemCount
    readonly property bool copySession: root.model.isCopySession
    readonly property bool showsHint: root.model.finderShortcutsEnabled && !root.model.isFinderShortcutsActive
    // A session without key access (Wayland) has nothing to grant: the hint only says so.
    readonly property bool canGrant: root.model.isShortcutSessionSupported
    readonly property string dropShelfRefusal: root.model.dropShelfShortcutRefusal


    // Every text through the model; reading isRTL ties the binding to a language switch.
    function tr(key, args) {
        root.model.isRTL;
        return root.model.t(key, args === undefined ? [] : args);
    }

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    // Wider only where a language's buttons need it.
    implicitWidth: Math.max(315, content.implicitWidth + 28)
    implicitHeight: content.implicitHeight + 28
    color: ColorPalette.window
    border.width: 1
    border.color: ColorPalette.border

    // A full-width button with a symbol, its label at the leading edge.
    component ToolRowButton: ControlButton {
        id: toolRow
        property alias trailing: trailingSlot.data
        controlSize: "small"
        Layout.fillWidth: true
        // The trailing slot's id makes the content immediate rather than deferred, as meant.
        contentItem: RowLayout { // qmllint disable deferred-property-id
            spacing: 6
            SymbolImage {
                objectName: toolRow.objectName + "Symbol"
                symbol: toolRow.symbol
                rightToLeft: toolRow.mirrored
                size: 12
                color: ColorPalette.text
            }
            Label {
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                text: toolRow.text
                font: toolRow.font
                color: ColorPalette.text
                wrapMode: Text.WordWrap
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
        color: ColorPalette.separator
    }

    // On a screen too short for all of it (a small laptop, a large scale) the popover scrolls.
    Flickable {
        id: scroller
        objectName: "popoverScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 28
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height + 0.5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: content
            x: 14
            y: 14
            width: scroller.width - 28
            spacing: 12

            // Header.
            RowLayout {
                objectName: "popoverHeader"
                Layout.fillWidth: true
                spacing: 8

                // Drawn as a template: its shape in the text colour.
                IconImage {
                    objectName: "emblemImage"
                    visible: root.model.emblemImageSource.length > 0
                    source: root.model.emblemImageSource
                    sourceSize.width: 34
                    sourceSize.height: 34
                    Layout.preferredWidth: 17
                    Layout.preferredHeight: 17
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                    color: ColorPalette.text
                }
                SymbolImage {
                    objectName: "emblemSymbol"
                    visible: !root.model.emblemImageSource.length
                    symbol: root.model.emblemFallbackSymbol
                    size: 17
                    color: ColorPalette.text
                }
                Label {
                    objectName: "editionName"
                    text: root.model.displayName
                    font.pointSize: Typography.headline
                    font.weight: Font.DemiBold
                    color: ColorPalette.text
                }
                Item { Layout.fillWidth: true }
                ControlButton {
                    objectName: "feedbackButton"
                    kind: "plain"
                    controlSize: "mini"
                    symbol: "bubble.left.and.exclamationmark.bubble.right"
                    symbolColor: ColorPalette.secondaryText
                    symbolSize: 11
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: root.model.feedbackLinkTooltip
                    onClicked: root.model.openFeedbackLink()
                }
                Rectangle {
                    objectName: "extensionStatusDot"
                    Layout.preferredWidth: 8
                    Layout.preferredHeight: 8
                    radius: 4
                    color: root.model.isExtensionEnabled ? ColorPalette.success : ColorPalette.warning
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
                    color: ColorPalette.faded(ColorPalette.text, 0.05)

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
                                color: root.copyTransfer ? ColorPalette.accent : ColorPalette.warning
                            }
                            Label {
                                objectName: "transferTitle"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 0
                                text: root.tr("menubar.active_transfer")
                                font.pointSize: Typography.caption
                                font.weight: Font.DemiBold
                                color: root.copyTransfer ? ColorPalette.accentText : ColorPalette.warning
                                wrapMode: Text.WordWrap
                                horizontalAlignment: Text.AlignLeft
                            }
                            Label {
                                objectName: "transferPercent"
                                visible: !root.preparing
                                text: (root.queue !== null ? root.queue.activePercent : 0) + "%"
                                font.pointSize: Typography.caption
                                font.bold: true
                                color: ColorPalette.text
                            }
                            Label {
                                objectName: "transferPreparing"
                                visible: root.preparing
                                text: root.tr("transfer.status.preparing_short")
                                font.pointSize: Typography.caption
                                font.weight: Font.DemiBold
                                color: ColorPalette.secondaryText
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
                                Layout.preferredWidth: 0
                                text: root.queue !== null ? root.queue.activeCurrentFileName : ""
                                font.pointSize: Typography.caption
                                color: ColorPalette.secondaryText
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                            }
                            Label {
                                objectName: "transferQueuedBadge"
                                id: queuedBadge
                                // The file name gives way, never the count; should its measure fall
                                // short of what is drawn, the count wraps rather than being cut.
                                Layout.minimumWidth: implicitWidth
                                wrapMode: Text.Wrap
                                visible: root.queue !== null && root.queue.queuedJobCount > 0
                                text: root.tr("transfer.queue.badge", [root.queue !== null ? root.queue.queuedJobCount : 0])
                                font.pointSize: Typography.caption
                                font.weight: Font.DemiBold
                                color: ColorPalette.secondaryText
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
                                symbolSize: 16
                                onClicked: root.model.togglePause()
                            }
                            Item { Layout.fillWidth: true }
                            ControlButton {
                                objectName: "cancelTransferButton"
                                controlSize: "small"
                                symbol: "xmark"
                                symbolSize: 16
                                symbolColor: ColorPalette.danger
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
                    onClicked: root.model.requestAccessibilityPermission()
                    background: Rectangle {
                        radius: 7
                        color: ColorPalette.faded(ColorPalette.warning, hint.down ? 0.22 : 0.12)
                        border.width: hint.visualFocus ? 1 : 0
                        border.color: ColorPalette.accent
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        SymbolImage {
                            Layout.alignment: Qt.AlignTop
                            symbol: "keyboard.badge.ellipsis"
                            size: 14
                            color: ColorPalette.warning
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Label {
                                objectName: "accessibilityHintTitle"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 0
                                text: root.tr(root.canGrant ? "shortcut.accessibility.needed_title"
                                                            : "shortcut.session.unavailable_title")
                                font.pointSize: Typography.caption
                                font.weight: Font.DemiBold
                                color: ColorPalette.text
                                // The popover is narrow: the title wraps rather than losing its end.
                                wrapMode: Text.WordWrap
                                horizontalAlignment: Text.AlignLeft
                            }
                            Label {
                                objectName: "accessibilityHintDetail"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 0
                                text: root.tr(root.canGrant ? "shortcut.accessibility.grant_button"
                                                            : "shortcut.session.unavailable_body")
                                font.pointSize: Typography.caption
                                color: ColorPalette.secondaryText
                                wrapMode: Text.WordWrap
                                horizontalAlignment: Text.AlignLeft
                            }
                        }
                        SymbolImage {
                            visible: root.canGrant
                            symbol: "chevron.right"
                            rightToLeft: root.model.isRTL
                            size: 9
                            color: ColorPalette.secondaryText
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
                Layout.preferredWidth: 0
                text: root.tr("queue.empty")
                font.pointSize: Typography.caption
                color: ColorPalette.secondaryText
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
                        Layout.fillWidth: true
                        Layout.preferredWidth: 0
                        text: root.tr(root.copySession ? "queue.copy_items_ready" : "queue.items_ready", [root.stagedCount])
                        font.pointSize: Typography.caption
                        font.weight: Font.DemiBold
                        color: root.copySession ? ColorPalette.accentText : ColorPalette.warning
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    ControlButton {
                        objectName: "clearQueueButton"
                        kind: "borderless"
                        controlSize: "small"
                        text: root.tr("action.clear_queue")
                        onClicked: root.model.clearCutQueue()
                    }
                }
                Repeater {
                    // Only the first few; the title's count tells how many there are.
                    model: root.model.firstStagedItems
                    delegate: RowLayout {
                        id: stagedRow
                        required property var row
                        objectName: "stagedRow"
                        Layout.fillWidth: true
                        spacing: 6
                        SymbolImage {
                            symbol: stagedRow.row.isDirectory ? "folder.fill" : "doc.fill"
                            size: 11
                            color: ColorPalette.secondaryText
                        }
                        // Names that differ only inside keep what tells them apart.
                        FileNameText {
                            objectName: "stagedRowName"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 0
                            name: stagedRow.row.fileName
                            distinctStart: stagedRow.row.distinctStart
                            distinctEnd: stagedRow.row.distinctEnd
                            font.pointSize: Typography.caption
                            color: ColorPalette.text
                        }
                        ControlButton {
                            objectName: "stagedRowRemove"
                            kind: "plain"
                            controlSize: "mini"
                            symbol: "xmark.circle.fill"
                            symbolSize: 16
                            symbolColor: ColorPalette.secondaryText
                            onClicked: root.model.removeStagedItem(stagedRow.row.id)
                        }
                    }
                }
            }

            // Drop shelf and tools.
            ColumnLayout {
                objectName: "toolsSection"
                visible: !root.model.isFocusedEdition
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
                        onClicked: root.model.toggleDropShelf()
                        trailing: [
                            Rectangle {
                                objectName: "dropShelfCount"
                                visible: root.model.dropShelfItemCount > 0
                                implicitWidth: countLabel.implicitWidth + 12
                                implicitHeight: countLabel.implicitHeight + 2
                                radius: height / 2
                                color: ColorPalette.fill(ColorPalette.accent)
                                Label {
                                    id: countLabel
                                    objectName: "dropShelfCountText"
                                    anchors.centerIn: parent
                                    text: root.model.dropShelfItemCount
                                    font.pointSize: Typography.caption
                                    font.bold: true
                                    color: ColorPalette.accentText
                                }
                            },
                            Label {
                                objectName: "dropShelfShortcut"
                                visible: root.model.dropShelfItemCount === 0
                                text: root.model.dropShelfShortcutText
                                font.pointSize: Typography.caption
                                font.strikeout: root.dropShelfRefusal.length > 0
                                color: root.dropShelfRefusal.length > 0 ? ColorPalette.warning : ColorPalette.secondaryText
                            }
                        ]
                    }
                    // A shortcut the desktop refused, or one a session without key access cannot
                    // hold, is not shown as if it worked.
                    Label {
                        objectName: "dropShelfShortcutRefused"
                        visible: root.dropShelfRefusal.length > 0
                        Layout.fillWidth: true
                        Layout.preferredWidth: 0
                        leftPadding: 6
                        rightPadding: 6
                        text: root.dropShelfRefusal
                        font.pointSize: Typography.caption
                        color: ColorPalette.warning
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    ToolRowButton {
                        objectName: "exifViewerButton"
                        symbol: "eye.slash.fill"
                        text: root.tr("menubar.open_exif_viewer")
                        onClicked: root.model.openExifViewer()
                    }
                    ToolRowButton {
                        objectName: "organizeDesktopButton"
                        symbol: "sparkles.rectangle.stack.fill"
                        text: root.tr("menubar.organize_desktop")
                        onClicked: root.model.openDesktopOrganizer()
                    }
                }
            }

            // Undo.
            ColumnLayout {
                objectName: "undoSection"
                visible: root.model.hasUndoableRecord
                Layout.fillWidth: true
                spacing: 12
                Divider {}
                ToolRowButton {
                    objectName: "undoButton"
                    symbol: "arrow.uturn.backward"
                    text: root.tr("menu.undo_last_move")
                    onClicked: root.model.undoLatestMove()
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
}
