import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// The floating window of one transfer job: header, bar, telemetry, throughput, switches, the
// finished actions, the jobs waiting behind it and the per-file list. Everything is read from
// the model; every control calls the model.
Rectangle {
    id: root
    required property TransferProgressViewModel model
    objectName: "transferProgressView"

    readonly property var snapshot: root.model.snapshot // qmllint disable type
    readonly property bool finished: root.snapshot.isFinished
    // The job's signal colour, readable as text: the model names the state, the palette colours it.
    readonly property color accent: ({
        "cancelled": ColorPalette.secondaryText,
        "succeeded": ColorPalette.success,
        "failed": ColorPalette.danger,
        "moving": ColorPalette.warning
    })[root.model.status.accent] ?? ColorPalette.accentText

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    // The width is fixed but for a header that needs more; rows elide or wrap their texts to fit it.
    // Wider only where a language's header needs it; the window stays on the screen as it grows.
    implicitWidth: Math.max(460, header.implicitWidth + 32, header.leastWidth + 32)
    implicitHeight: content.implicitHeight + 32
    color: ColorPalette.window

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        // Header.
        TransferProgressHeader {
            id: header
            model: root.model
            snapshot: root.snapshot
            finished: root.finished
        }

        // Progress bar.
        Item {
            objectName: "progressBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 10

            Rectangle {
                objectName: "indeterminateBar"
                anchors.fill: parent
                visible: root.model.status.isIndeterminatePhase
                radius: 5
                clip: true
                color: ColorPalette.faded(ColorPalette.text, 0.1)
                Rectangle {
                    id: runner
                    objectName: "indeterminateRunner"
                    width: parent.width * 0.3
                    height: parent.height
                    radius: 5
                    color: root.accent
                    // From the leading edge to the trailing one: right to left when mirrored.
                    NumberAnimation on x {
                        objectName: "indeterminateSweep"
                        running: root.model.status.isIndeterminatePhase
                        loops: Animation.Infinite
                        from: root.model.isRTL ? runner.parent.width : -runner.width
                        to: root.model.isRTL ? -runner.width : runner.parent.width
                        duration: 1100
                        easing.type: Easing.InOutQuad
                    }
                }
            }
            Rectangle {
                objectName: "progressTrack"
                anchors.fill: parent
                visible: !root.model.status.isIndeterminatePhase
                radius: 5
                color: ColorPalette.faded(ColorPalette.text, 0.1)
                Rectangle {
                    objectName: "progressFill"
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    radius: 5
                    width: Math.max(root.model.status.barFraction * parent.width, 8)
                    gradient: TransferAccentGradient { model: root.model }
                    Behavior on width { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                }
            }
        }

        // Telemetry: phase layout.
        RowLayout {
            objectName: "telemetryPhase"
            Layout.fillWidth: true
            visible: root.model.status.isIndeterminatePhase || root.model.status.hasCleanupFraction
            spacing: 6
            BusyIndicator {
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                running: parent.visible
                padding: 0
            }
            Label {
                objectName: "phaseLabel"
                text: root.model.t(root.snapshot.phase === "cleaningUp" ? "transfer.status.cleaning_up"
                                                                        : "transfer.status.preparing_short")
                font.pointSize: Typography.body
                font.weight: Font.DemiBold
                color: root.accent
                maximumLineCount: 1
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "counterLabel"
                text: root.model.status.phaseCounterText
                font.pointSize: Typography.caption
                color: ColorPalette.secondaryText
            }
        }

        // Telemetry: progress layout. The bytes and the time take a line of their own where a
        // language's units leave them no room beside the speed.
        Flow {
            objectName: "telemetryProgress"
            Layout.fillWidth: true
            visible: !root.model.status.isIndeterminatePhase && !root.model.status.hasCleanupFraction
            spacing: 6
            Row {
                id: speedGroup
                spacing: 6
                Label {
                    id: percentLabel
                    objectName: "percentLabel"
                    text: root.snapshot.percentCompleted + "%"
                    font.pointSize: Typography.title
                    font.bold: true
                    color: root.accent
                }
                Label {
                    anchors.baseline: percentLabel.baseline
                    text: "•"
                    font.pointSize: Typography.body
                    color: ColorPalette.secondaryText
                }
                Label {
                    objectName: "speedLabel"
                    anchors.baseline: percentLabel.baseline
                    text: root.model.status.speedText
                    font.pointSize: Typography.body
                    font.weight: Font.DemiBold
                    color: ColorPalette.text
                }
            }
            Row {
                spacing: 6
                // On the speed's line, on its baseline.
                topPadding: Math.max(0, percentLabel.baselineOffset - bytesLabel.baselineOffset)
                Label {
                    id: bytesLabel
                    objectName: "bytesLabel"
                    text: root.model.status.bytesProgressText
                    font.pointSize: Typography.caption
                    color: ColorPalette.secondaryText
                }
                // The bullet is its own label so that it stays between the bytes and the time when
                // the row is mirrored (a text of a bullet and digits alone always runs left to right).
                Label {
                    objectName: "remainingBullet"
                    visible: root.model.status.remainingTimeText.length > 0
                    text: "•"
                    font.pointSize: Typography.caption
                    font.weight: Font.Medium
                    color: ColorPalette.secondaryText
                }
                Label {
                    objectName: "remainingLabel"
                    visible: root.model.status.remainingTimeText.length > 0
                    text: root.model.status.remainingTimeText
                    font.pointSize: Typography.caption
                    font.weight: Font.Medium
                    color: ColorPalette.secondaryText
                }
            }
        }

        ThroughputSparklineView {
            objectName: "sparkline"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            samplesMBps: root.snapshot.speedHistoryMBps
            accentColor: root.accent
            baseColor: ColorPalette.text
            mirrored: root.model.isRTL
        }

        // Footer switches. Each box keeps its text on one line while it fits the row; a box that
        // does not fit goes under the other instead of breaking its words.
        RowLayout {
            objectName: "footerControls"
            Layout.fillWidth: true
            spacing: 12
            Flow {
                id: footerBoxes
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                Layout.alignment: Qt.AlignVCenter
                spacing: 12
                ControlCheckBox {
                    objectName: "verifyToggle"
                    controlSize: "small"
                    width: Math.min(implicitWidth, footerBoxes.width)
                    text: root.model.t("transfer.toggle.verify")
                    checked: root.model.verifyEnabled
                    enabled: !root.finished
                    onToggled: root.model.setVerifyEnabled(checked)
                }
                ControlCheckBox {
                    objectName: "autoCloseToggle"
                    controlSize: "small"
                    width: Math.min(implicitWidth, footerBoxes.width)
                    text: root.model.t("transfer.toggle.auto_close")
                    checked: root.model.autoCloseEnabled
                    onToggled: root.model.autoCloseEnabled = checked
                }
            }
            ControlButton {
                objectName: "detailsButton"
                controlSize: "mini"
                kind: "plain"
                font.weight: Font.Medium
                text: root.model.t("transfer.action.details") + " (" + root.snapshot.completedFilesCount + "/"
                      + root.snapshot.totalFilesCount + ")"
                icon.source: root.model.isExpanded ? "image://symbol/chevron.up" : "image://symbol/chevron.down"
                LayoutMirroring.enabled: !root.model.isRTL
                onClicked: root.model.toggleExpanded()
            }
        }

        ControlCheckBox {
            objectName: "ejectToggle"
            controlSize: "small"
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            visible: root.model.externalVolumeName.length > 0
            text: root.model.t("transfer.toggle.eject_done", [root.model.externalVolumeName])
            checked: root.model.ejectOnComplete
            enabled: !root.finished
            onToggled: root.model.ejectOnComplete = checked
        }

        // Finished section.
        TransferProgressFinishedSection {
            model: root.model
            finished: root.finished
        }

        // Jobs waiting behind this one.
        TransferQueuedJobsStrip { model: root.model }

        // Per-file list.
        TransferFileList {
            model: root.model
            accent: root.accent
        }
    }
}
