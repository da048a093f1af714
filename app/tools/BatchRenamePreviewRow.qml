import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex.Tools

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
    // The window, for its model and colours.
    required property Item view

    // Conflict first, then changing, else unchanged.
    readonly property color arrowColor: row.hasConflict ? row.view.red
                                                        : (row.willChange ? row.view.green : row.view.secondaryText)
    readonly property color nameColor: row.hasConflict ? row.view.red
                                                       : (row.willChange ? row.view.primaryText : row.view.secondaryText)

    objectName: "previewRow_" + row.index
    implicitHeight: cells.implicitHeight + 10
    color: row.index % 2 === 0 ? Qt.rgba(0, 0, 0, 0.025) : "transparent"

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
                uri: row.itemURI
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Label {
                objectName: "originalName_" + row.index
                Layout.fillWidth: true
                text: row.originalName
                font.pixelSize: row.view.captionSize
                color: row.view.secondaryText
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
                source: row.hasConflict ? "image://symbol/exclamationmark.triangle.fill" : "image://symbol/arrow.right"
                sourceSize: Qt.size(10, 10)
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
                font.pixelSize: row.view.captionSize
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
                color: Qt.rgba(row.view.red.r, row.view.red.g, row.view.red.b, 0.16)
                Label {
                    id: badgeText
                    anchors.centerIn: parent
                    text: row.view.model.t("rename.status.conflict")
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: row.view.red
                }
            }
        }

        // Out of the Tab order: a long list would otherwise hold the focus row after row.
        AbstractButton {
            objectName: "removeButton_" + row.index
            Layout.preferredWidth: 20
            Layout.preferredHeight: 18
            focusPolicy: Qt.NoFocus
            onClicked: row.view.model.removeSourceURI(row.itemURI)
            contentItem: IconImage {
                source: "image://symbol/xmark.circle.fill"
                sourceSize: Qt.size(11, 11)
                fillMode: Image.PreserveAspectFit
                color: row.view.tertiaryText
            }
        }
    }
}
