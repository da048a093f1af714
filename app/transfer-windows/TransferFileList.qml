import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The per-file list of the progress window, each row with its state, name, error and size.
ColumnLayout {
    id: root
    required property TransferProgressViewModel model
    required property color accent
    objectName: "fileSection"
    Layout.fillWidth: true
    visible: root.model.isExpanded
    spacing: 6
    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: ColorPalette.separator }
    ListView {
        id: fileList
        objectName: "fileList"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 160)
        clip: true
        spacing: 6
        boundsBehavior: Flickable.StopAtBounds
        model: root.model.files
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        delegate: Rectangle {
            id: fileRow
            required property int index
            required property string fileName
            required property string state
            required property string errorText
            required property double totalBytes
            objectName: "fileRow_" + index
            // Clear of the scroll bar, which sits on the trailing side.
            x: root.model.isRTL ? 10 : 0
            width: fileList.width - 10
            implicitHeight: fileLayout.implicitHeight + 6
            radius: 6
            color: ColorPalette.faded(ColorPalette.text, 0.04)
            readonly property var look: ({
                "queued": ["image://symbol/clock", ColorPalette.secondaryText],
                "transferring": ["image://symbol/arrow.triangle.2.circlepath", root.accent],
                "verifying": ["image://symbol/checkmark.shield", ColorPalette.accent],
                "completed": ["image://symbol/checkmark.circle.fill", ColorPalette.success],
                "verified": ["image://symbol/checkmark.shield.fill", ColorPalette.success],
                "skipped": ["image://symbol/forward.fill" + (root.model.isRTL ? "?rtl" : ""), ColorPalette.warning],
                "failed": ["image://symbol/exclamationmark.triangle.fill", ColorPalette.danger],
                "cancelled": ["image://symbol/xmark.circle.fill", ColorPalette.secondaryText]
            })[fileRow.state]
            RowLayout {
                id: fileLayout
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                spacing: 8
                TransferSymbol {
                    objectName: "fileStateIcon_" + fileRow.index
                    Layout.preferredWidth: Math.max(16, size)
                    source: fileRow.look[0]
                    color: fileRow.look[1]
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    spacing: 1
                    Label {
                        Layout.fillWidth: true
                        text: fileRow.fileName
                        font.pointSize: Typography.caption
                        font.weight: Font.Medium
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        color: ColorPalette.text
                        horizontalAlignment: Text.AlignLeft
                    }
                    Label {
                        objectName: "fileError_" + fileRow.index
                        Layout.fillWidth: true
                        visible: fileRow.errorText.length > 0
                        text: fileRow.errorText
                        font.pointSize: Typography.caption
                        color: ColorPalette.danger
                        // The reason is read whole; only the name above gives way.
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                Label {
                    text: root.model.formatBytes(fileRow.totalBytes)
                    font.pointSize: Typography.caption
                    color: ColorPalette.secondaryText
                }
            }
        }
    }
}
