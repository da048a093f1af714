import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// The finished job's failure banner, retry and report export.
ColumnLayout {
    id: root
    required property TransferProgressViewModel model
    required property bool finished
    objectName: "finishedSection"
    Layout.fillWidth: true
    visible: root.finished && (root.model.status.canRetryFailed || root.model.files.count > 0
                               || root.model.status.notUndoableText.length > 0)
    spacing: 8

    Rectangle {
        objectName: "failureBanner"
        Layout.fillWidth: true
        visible: root.model.status.firstFailureSummary.length > 0
        implicitHeight: bannerColumn.implicitHeight + 16
        radius: 8
        color: ColorPalette.fill(ColorPalette.warning)
        ColumnLayout {
            id: bannerColumn
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                TransferSymbol {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 1
                    source: root.model.status.hasCloudFailures ? "image://symbol/icloud.slash.fill" : "image://symbol/exclamationmark.triangle.fill"
                    color: ColorPalette.warning
                }
                Label {
                    objectName: "failureText"
                    Layout.fillWidth: true
                    text: root.model.status.firstFailureSummary
                    font.pointSize: Typography.caption
                    color: ColorPalette.text
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
            ControlButton {
                objectName: "cloudSettingsButton"
                controlSize: "mini"
                visible: root.model.status.hasCloudFailures
                padding: 3
                text: root.model.t("transfer.action.open_icloud_settings")
                icon.source: "image://symbol/gearshape.fill"
                onClicked: root.model.openICloudSettings()
            }
        }
    }

    // The items moved, but their record could not be written: Undo can't bring them back.
    Label {
        objectName: "notUndoableText"
        Layout.fillWidth: true
        visible: text.length > 0
        text: root.model.status.notUndoableText
        font.pointSize: Typography.caption
        color: ColorPalette.warning
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }

    RowLayout {
        objectName: "finishedActionBar"
        Layout.fillWidth: true
        spacing: 8
        ControlButton {
            objectName: "retryButton"
            controlSize: "small"
            visible: root.model.status.canRetryFailed
            kind: "prominent"
            tint: ColorPalette.warning
            text: root.model.t("transfer.action.retry_failed", [root.model.status.failedCount])
            icon.source: "image://symbol/arrow.clockwise.circle.fill"
            onClicked: root.model.retryFailed()
        }
        ControlButton {
            objectName: "exportButton"
            controlSize: "small"
            text: root.model.t("transfer.action.export_report")
            icon.source: "image://symbol/square.and.arrow.up"
            onClicked: root.model.exportCSVReport()
        }
        Item { Layout.fillWidth: true }
    }
    // A line of its own under the buttons, wrapping when long: the message is read whole.
    Label {
        objectName: "reportStatusLabel"
        visible: root.model.reportStatusMessage.length > 0
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignRight
        text: root.model.reportStatusMessage
        font.pointSize: Typography.caption
        color: ColorPalette.success
        wrapMode: Text.WordWrap
    }
}
