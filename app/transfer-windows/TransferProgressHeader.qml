import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// The progress window's header: the mode tile, the title, the status and its badges, and the
// running job's pause and cancel buttons or the finished job's reveal button.
RowLayout {
    id: root
    required property TransferProgressViewModel model
    required property var snapshot
    required property bool finished
    objectName: "headerRow"
    Layout.fillWidth: true
    spacing: 12
    // The least width that shows the tile, the title's least and every control whole.
    readonly property real leastWidth: 36 + titleBlock.Layout.minimumWidth
                                       + (runningControls.visible ? runningControls.implicitWidth + 2 * root.spacing
                                                                  : root.spacing)

    Rectangle {
        objectName: "modeTile"
        Layout.preferredWidth: 36
        Layout.preferredHeight: 36
        radius: 10
        gradient: TransferAccentGradient { model: root.model }
        TransferSymbol {
            anchors.centerIn: parent
            source: root.snapshot.mode === "copy" ? "image://symbol/doc.on.doc.fill" : "image://symbol/scissors"
            size: 16
            color: "white"
        }
    }

    // Takes what the tile and the buttons leave, and at least room for the title's words whole
    // with a short name (the window widens for it, in every language): only a long name gives way.
    ColumnLayout {
        id: titleBlock
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        Layout.minimumWidth: Math.ceil(wholeMetrics.advanceWidth - fullNameMetrics.advanceWidth
                                       + Math.min(fullNameMetrics.advanceWidth, 120)) + 2
        spacing: 2
        // One line: a destination name too long for it gives way in its middle, the words around
        // it stay whole.
        Label {
            id: titleLabel
            objectName: "titleLabel"
            readonly property string titleKey: root.snapshot.mode === "copy" ? "transfer.title.copying" : "transfer.title.moving"
            readonly property string fullName: root.model.status.destinationName
            Layout.fillWidth: true
            text: root.model.t(titleLabel.titleKey, [nameMetrics.elidedText])
            font.pointSize: Typography.headline
            font.weight: Font.DemiBold
            color: ColorPalette.text
            maximumLineCount: 1
            horizontalAlignment: Text.AlignLeft
            // The words around the name take what the whole title takes beyond the name.
            TextMetrics {
                id: wholeMetrics
                font: titleLabel.font
                text: root.model.t(titleLabel.titleKey, [titleLabel.fullName])
            }
            TextMetrics {
                id: fullNameMetrics
                font: titleLabel.font
                text: titleLabel.fullName
            }
            TextMetrics {
                id: nameMetrics
                font: titleLabel.font
                text: titleLabel.fullName
                elide: Text.ElideMiddle
                elideWidth: Math.max(0, titleLabel.width - (wholeMetrics.advanceWidth - fullNameMetrics.advanceWidth) - 1)
            }
        }
        // The badges go under the status when both do not fit on one line (a grid, so the
        // header grows by the line it takes).
        GridLayout {
            id: subtitleRow
            readonly property real needed: statusLabel.implicitWidth
                                           + (sleepBadge.visible ? sleepBadge.implicitWidth + columnSpacing : 0)
                                           + (instantBadge.visible ? instantBadge.implicitWidth + columnSpacing : 0)
            Layout.fillWidth: true
            columns: subtitleRow.needed <= subtitleRow.width ? 3 : 1
            columnSpacing: 6
            rowSpacing: 2
            Label {
                id: statusLabel
                objectName: "statusLabel"
                Layout.maximumWidth: subtitleRow.width
                text: root.model.status.statusSubtitle
                font.pointSize: Typography.caption
                color: ColorPalette.secondaryText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                horizontalAlignment: Text.AlignLeft
            }
            Capsule {
                id: sleepBadge
                objectName: "sleepBadge"
                horizontalPadding: 6
                verticalPadding: 1
                visible: root.model.isSleepProtected && !root.finished
                tint: ColorPalette.purple
                text: root.model.t("transfer.badge.sleep_protected")
                symbol: "bolt.shield.fill"
            }
            Capsule {
                id: instantBadge
                objectName: "instantBadge"
                horizontalPadding: 6
                verticalPadding: 1
                visible: root.snapshot.usedFastPath && root.finished
                tint: ColorPalette.success
                text: root.model.t("transfer.status.instant")
            }
        }
    }

    RowLayout {
        id: runningControls
        objectName: "runningControls"
        Layout.fillWidth: false
        visible: !root.finished
        spacing: 6
        ControlButton {
            objectName: "pauseButton"
            controlSize: "small"
            symbolSize: 16
            Layout.preferredWidth: 30
            Layout.preferredHeight: 26
            padding: 4
            display: AbstractButton.IconOnly
            icon.source: root.snapshot.isPaused ? "image://symbol/play.fill" : "image://symbol/pause.fill"
            text: root.model.t(root.snapshot.isPaused ? "transfer.action.resume" : "transfer.action.pause")
            ToolTip.visible: hovered
            ToolTip.text: text
            onClicked: root.model.togglePause()
        }
        ControlButton {
            objectName: "cancelButton"
            controlSize: "small"
            symbolSize: 16
            Layout.preferredWidth: 30
            Layout.preferredHeight: 26
            padding: 4
            display: AbstractButton.IconOnly
            icon.source: "image://symbol/xmark"
            symbolColor: ColorPalette.danger
            text: root.model.t("transfer.action.cancel")
            ToolTip.visible: hovered
            ToolTip.text: text
            onClicked: root.model.cancelTransfer()
        }
    }
    ControlButton {
        objectName: "revealButton"
        controlSize: "small"
        visible: root.finished
        text: root.model.t("transfer.action.reveal")
        kind: "prominent"
        onClicked: root.model.revealDestinationInFinder()
    }
}
