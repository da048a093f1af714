import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The jobs waiting behind this one, the first four of them, each with its start and remove buttons.
ColumnLayout {
    id: root
    required property TransferProgressViewModel model
    objectName: "queuedStrip"
    Layout.fillWidth: true
    visible: root.model.queuedJobs.length > 0
    spacing: 6
    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: ColorPalette.separator }
    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        TransferSymbol { source: "image://symbol/list.bullet.rectangle"; color: ColorPalette.secondaryText }
        Label {
            objectName: "queuedHeader"
            text: root.model.t("transfer.queue.badge", [root.model.queuedJobs.length])
            font.pointSize: Typography.caption
            font.weight: Font.DemiBold
            color: ColorPalette.secondaryText
        }
        Item { Layout.fillWidth: true }
    }
    Repeater {
        model: root.model.queuedJobs.slice(0, 4) // qmllint disable type
        delegate: Rectangle {
            id: jobRow
            required property var modelData
            required property int index
            objectName: "queuedRow_" + index
            Layout.fillWidth: true
            implicitHeight: jobLayout.implicitHeight + 6
            radius: 6
            color: ColorPalette.faded(ColorPalette.text, 0.04)
            RowLayout {
                id: jobLayout
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                spacing: 8
                TransferSymbol {
                    source: jobRow.modelData.mode === "copy" ? "image://symbol/doc.on.doc" : "image://symbol/scissors"
                    color: jobRow.modelData.mode === "copy" ? ColorPalette.accent : ColorPalette.warning
                }
                Label {
                    Layout.fillWidth: true
                    text: jobRow.modelData.destinationName + " (" + jobRow.modelData.itemCount + ")"
                    font.pointSize: Typography.caption
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    color: ColorPalette.text
                    horizontalAlignment: Text.AlignLeft
                }
                Label {
                    visible: jobRow.modelData.totalBytes >= 1
                    text: root.model.formatBytes(jobRow.modelData.totalBytes)
                    font.pointSize: Typography.caption
                    color: ColorPalette.secondaryText
                }
                ControlButton {
                    objectName: "startNowButton_" + jobRow.index
                    controlSize: "mini"
                    kind: "borderless"
                    font.weight: Font.Medium
                    text: root.model.t("transfer.queue.start_now")
                    onClicked: root.model.startQueuedJobNow(jobRow.modelData.id)
                }
                ControlButton {
                    objectName: "removeButton_" + jobRow.index
                    controlSize: "mini"
                    kind: "plain"
                    display: AbstractButton.IconOnly
                    icon.source: "image://symbol/xmark.circle.fill"
                    symbolSize: 16
                    symbolColor: ColorPalette.secondaryText
                    text: root.model.t("transfer.action.cancel")
                    onClicked: root.model.removeQueuedJob(jobRow.modelData.id)
                }
            }
        }
    }
}
