import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// One row of the rename preview: the current name with its file icon, the arrow, the proposed
// name (with the conflict badge) and the button that takes the file out of the batch.
Rectangle {
    id: row
    required property int index
    required property string itemURI
    required property string originalName
    required property string proposedName
    required property bool willChange
    required property bool hasConflict
    required property string conflictReason
    // The window's model.
    required property BatchRenameViewModel viewModel

    // Conflict first, then changing, else unchanged.
    readonly property color arrowColor: row.hasConflict ? ColorPalette.danger
                                                        : (row.willChange ? ColorPalette.success : ColorPalette.secondaryText)
    readonly property color nameColor: row.hasConflict ? ColorPalette.danger
                                                       : (row.willChange ? ColorPalette.text : ColorPalette.secondaryText)

    objectName: "previewRow_" + row.index
    implicitHeight: cells.implicitHeight + 10
    color: row.index % 2 === 0 ? ColorPalette.faded(ColorPalette.text, 0.025) : "transparent"

    RowLayout {
        id: cells
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 5
        anchors.bottomMargin: 5
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 6
            FileIcon {
                ink: ColorPalette.secondaryText
                uri: row.itemURI
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Label {
                objectName: "originalName_" + row.index
                Layout.fillWidth: true
                text: row.originalName
                font.pointSize: Typography.caption
                color: ColorPalette.secondaryText
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }

        Item {
            Layout.preferredWidth: 20
            implicitHeight: 10
            IconImage {
                objectName: "rowArrow_" + row.index
                anchors.centerIn: parent
                // From the current name to the proposed one, in either direction.
                source: row.hasConflict ? "image://symbol/exclamationmark.triangle.fill"
                                        : "image://symbol/arrow.right" + (row.viewModel.isRTL ? "?rtl" : "")
                sourceSize.width: 10
                sourceSize.height: 10
                color: row.arrowColor
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 6
            Label {
                objectName: "proposedName_" + row.index
                Layout.fillWidth: true
                text: row.proposedName
                font.pointSize: Typography.caption
                font.family: "DejaVu Sans Mono"
                font.weight: row.willChange ? Font.DemiBold : Font.Normal
                color: row.nameColor
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Rectangle {
                objectName: "conflictBadge_" + row.index
                visible: row.hasConflict
                implicitWidth: badgeText.implicitWidth + 10
                implicitHeight: badgeText.implicitHeight + 2
                radius: height / 2
                color: ColorPalette.fill(ColorPalette.danger)
                Accessible.role: Accessible.StaticText
                Accessible.name: badgeText.text
                Accessible.description: row.conflictReason
                ToolTip.visible: badgeHover.hovered
                ToolTip.text: row.conflictReason
                HoverHandler {
                    id: badgeHover
                }
                Label {
                    id: badgeText
                    anchors.centerIn: parent
                    text: row.viewModel.t("rename.status.conflict")
                    font.pointSize: Typography.caption
                    font.weight: Font.DemiBold
                    color: ColorPalette.danger
                }
            }
        }

        // Out of the Tab order: a long list would otherwise hold the focus row after row.
        AbstractButton {
            objectName: "removeButton_" + row.index
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            focusPolicy: Qt.NoFocus
            onClicked: row.viewModel.removeSourceURI(row.itemURI)
            contentItem: IconImage {
                source: "image://symbol/xmark.circle.fill"
                sourceSize.width: 16
                sourceSize.height: 16
                fillMode: Image.PreserveAspectFit
                color: ColorPalette.secondaryText
            }
        }
    }
}
