import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex.Controls
import Quorvex.TransferWindows

// The floating window of one transfer job: header, bar, telemetry, throughput, switches, the
// finished actions, the jobs waiting behind it and the per-file list. Everything is read from
// the model; every control calls the model.
Rectangle {
    id: root
    required property QtObject model
    objectName: "transferProgressView"

    readonly property var snapshot: root.model.snapshot
    readonly property bool finished: root.snapshot.isFinished
    // The job's signal colour, readable as text: the model names the state, the palette colours it.
    readonly property color accent: ({
        "cancelled": ColorPalette.secondaryText,
        "succeeded": ColorPalette.success,
        "failed": ColorPalette.danger,
        "moving": ColorPalette.warning
    })[root.model.accent] ?? ColorPalette.accentText
    readonly property int captionSymbol: Typography.pixels(Typography.caption)

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    // The width is fixed; rows elide or wrap their texts to fit it.
    implicitWidth: 460
    implicitHeight: content.implicitHeight + 32
    color: ColorPalette.window

    // A symbol of the icon table, tinted.
    component Symbol: IconImage {
        property int size: root.captionSymbol
        sourceSize: Qt.size(size, size)
        Layout.preferredWidth: size
        Layout.preferredHeight: size
        fillMode: Image.PreserveAspectFit
    }
    // A gradient along the reading direction.
    component AccentGradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: root.model.isRTL ? root.model.accentGradientEnd : root.model.accentGradientStart }
        GradientStop { position: 1; color: root.model.isRTL ? root.model.accentGradientStart : root.model.accentGradientEnd }
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        // Header.
        RowLayout {
            objectName: "headerRow"
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                objectName: "modeTile"
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                radius: 10
                gradient: AccentGradient {}
                Symbol {
                    anchors.centerIn: parent
                    source: root.snapshot.mode === "copy" ? "image://symbol/doc.on.doc.fill" : "image://symbol/scissors"
                    size: 16
                    color: "white"
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "titleLabel"
                    Layout.fillWidth: true
                    text: root.model.t(root.snapshot.mode === "copy" ? "transfer.title.copying" : "transfer.title.moving",
                                       [root.model.destinationName])
                    font.pointSize: Typography.headline
                    font.weight: Font.DemiBold
                    color: ColorPalette.text
                    // Beside the finished window's reveal button a title rarely fits on one line.
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    horizontalAlignment: Text.AlignLeft
                }
                // The badges go under the status when both do not fit on one line.
                Flow {
                    id: subtitleRow
                    Layout.fillWidth: true
                    spacing: 6
                    Label {
                        objectName: "statusLabel"
                        width: Math.min(implicitWidth, subtitleRow.width)
                        text: root.model.statusSubtitle
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                    Capsule {
                        objectName: "sleepBadge"
                        horizontalPadding: 6
                        verticalPadding: 1
                        visible: root.model.isSleepProtected && !root.finished
                        tint: ColorPalette.purple
                        text: root.model.t("transfer.badge.sleep_protected")
                        symbol: "bolt.shield.fill"
                    }
                    Capsule {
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
                objectName: "runningControls"
                visible: !root.finished
                spacing: 6
                ControlButton {
                    objectName: "pauseButton"
                    controlSize: "small"
                    symbolSize: 14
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
                    symbolSize: 14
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

        // Progress bar.
        Item {
            objectName: "progressBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 10

            Rectangle {
                objectName: "indeterminateBar"
                anchors.fill: parent
                visible: root.model.isIndeterminatePhase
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
                        running: root.model.isIndeterminatePhase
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
                visible: !root.model.isIndeterminatePhase
                radius: 5
                color: ColorPalette.faded(ColorPalette.text, 0.1)
                Rectangle {
                    objectName: "progressFill"
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    radius: 5
                    width: Math.max(root.model.barFraction * parent.width, 8)
                    gradient: AccentGradient {}
                    Behavior on width { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                }
            }
        }

        // Telemetry: phase layout.
        RowLayout {
            objectName: "telemetryPhase"
            Layout.fillWidth: true
            visible: root.model.isIndeterminatePhase || root.model.hasCleanupFraction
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
                text: root.model.phaseCounterText
                font.pointSize: Typography.caption
                color: ColorPalette.secondaryText
            }
        }

        // Telemetry: progress layout.
        RowLayout {
            objectName: "telemetryProgress"
            Layout.fillWidth: true
            visible: !root.model.isIndeterminatePhase && !root.model.hasCleanupFraction
            spacing: 6
            Label {
                objectName: "percentLabel"
                Layout.alignment: Qt.AlignBaseline
                text: root.snapshot.percentCompleted + "%"
                font.pointSize: Typography.title
                font.bold: true
                color: root.accent
            }
            Label {
                Layout.alignment: Qt.AlignBaseline
                text: "•"
                color: ColorPalette.secondaryText
            }
            Label {
                objectName: "speedLabel"
                Layout.alignment: Qt.AlignBaseline
                text: root.model.speedText
                font.pointSize: Typography.body
                font.weight: Font.DemiBold
                color: ColorPalette.text
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "bytesLabel"
                Layout.alignment: Qt.AlignBaseline
                text: root.model.bytesProgressText
                font.pointSize: Typography.caption
                color: ColorPalette.secondaryText
            }
            // The bullet is its own label so that it stays between the bytes and the time when
            // the row is mirrored (a text of a bullet and digits alone always runs left to right).
            Label {
                objectName: "remainingBullet"
                Layout.alignment: Qt.AlignBaseline
                visible: root.model.remainingTimeText.length > 0
                text: "•"
                font.pointSize: Typography.caption
                font.weight: Font.Medium
                color: ColorPalette.secondaryText
            }
            Label {
                objectName: "remainingLabel"
                Layout.alignment: Qt.AlignBaseline
                visible: root.model.remainingTimeText.length > 0
                text: root.model.remainingTimeText
                font.pointSize: Typography.caption
                font.weight: Font.Medium
                color: ColorPalette.secondaryText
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

        // Footer switches. The boxes give up width before the details button does: their texts
        // wrap when a language's words do not fit on one line.
        RowLayout {
            objectName: "footerControls"
            Layout.fillWidth: true
            spacing: 12
            ControlCheckBox {
                objectName: "verifyToggle"
                controlSize: "small"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                text: root.model.t("transfer.toggle.verify")
                checked: root.model.verifyEnabled
                enabled: !root.finished
                onToggled: root.model.setVerifyEnabled(checked)
            }
            ControlCheckBox {
                objectName: "autoCloseToggle"
                controlSize: "small"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                text: root.model.t("transfer.toggle.auto_close")
                checked: root.model.autoCloseEnabled
                onToggled: root.model.autoCloseEnabled = checked
            }
            Item { Layout.fillWidth: true }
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
        ColumnLayout {
            objectName: "finishedSection"
            Layout.fillWidth: true
            visible: root.finished && (root.model.canRetryFailed || root.model.files.count > 0)
            spacing: 8

            Rectangle {
                objectName: "failureBanner"
                Layout.fillWidth: true
                visible: root.model.firstFailureSummary.length > 0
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
                        Symbol {
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 1
                            source: root.model.hasCloudFailures ? "image://symbol/icloud.slash.fill" : "image://symbol/exclamationmark.triangle.fill"
                            color: ColorPalette.warning
                        }
                        Label {
                            objectName: "failureText"
                            Layout.fillWidth: true
                            text: root.model.firstFailureSummary
                            font.pointSize: Typography.caption
                            color: ColorPalette.text
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    ControlButton {
                        objectName: "cloudSettingsButton"
                        controlSize: "mini"
                        visible: root.model.hasCloudFailures
                        padding: 3
                        text: root.model.t("transfer.action.open_icloud_settings")
                        icon.source: "image://symbol/gearshape.fill"
                        onClicked: root.model.openICloudSettings()
                    }
                }
            }

            RowLayout {
                objectName: "finishedActionBar"
                Layout.fillWidth: true
                spacing: 8
                ControlButton {
                    objectName: "retryButton"
                    controlSize: "small"
                    visible: root.model.canRetryFailed
                    kind: "prominent"
                    tint: ColorPalette.warning
                    text: root.model.t("transfer.action.retry_failed", [root.model.failedCount])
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
                // Takes the room the buttons leave, at the trailing end.
                Label {
                    objectName: "reportStatusLabel"
                    visible: root.model.reportStatusMessage.length > 0
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    text: root.model.reportStatusMessage
                    font.pointSize: Typography.caption
                    color: ColorPalette.success
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }

        // Jobs waiting behind this one.
        ColumnLayout {
            objectName: "queuedStrip"
            Layout.fillWidth: true
            visible: root.model.queuedJobs.length > 0
            spacing: 6
            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: ColorPalette.separator }
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Symbol { source: "image://symbol/list.bullet.rectangle"; color: ColorPalette.secondaryText }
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
                model: root.model.queuedJobs.slice(0, 4)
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
                        Symbol {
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
                            symbolColor: ColorPalette.secondaryText
                            text: root.model.t("transfer.action.cancel")
                            onClicked: root.model.removeQueuedJob(jobRow.modelData.id)
                        }
                    }
                }
            }
        }

        // Per-file list.
        ColumnLayout {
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
                        "skipped": ["image://symbol/forward.fill", ColorPalette.warning],
                        "failed": ["image://symbol/exclamationmark.triangle.fill", ColorPalette.danger],
                        "cancelled": ["image://symbol/xmark.circle.fill", ColorPalette.secondaryText]
                    })[fileRow.state]
                    RowLayout {
                        id: fileLayout
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 6
                        spacing: 8
                        Symbol {
                            objectName: "fileStateIcon_" + fileRow.index
                            Layout.preferredWidth: Math.max(16, size)
                            source: fileRow.look[0]
                            color: fileRow.look[1]
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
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
                                elide: Text.ElideRight
                                maximumLineCount: 1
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
    }
}
