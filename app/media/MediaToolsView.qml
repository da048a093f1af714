import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The media tools window: header, tab switch, then the empty drop zone or the active tab, the
// batch progress and the result banner. Everything is read from the model; every control calls
// the model. Files dropped anywhere on the window are handed to the model one by one.
Rectangle {
    id: root
    required property MediaToolsViewModel model
    objectName: "mediaToolsView"

    readonly property bool isEmpty: root.model.sourceURLs.length === 0
    readonly property bool onConverter: root.model.activeTab === "imageConverter"

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    implicitWidth: 780
    implicitHeight: 600
    color: ColorPalette.window

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 14

        // Header.
        RowLayout {
            objectName: "headerSection"
            Layout.fillWidth: true
            spacing: 12

            Canvas {
                id: tile
                objectName: "headerTile"
                Layout.preferredWidth: 38
                Layout.preferredHeight: 38
                // Teal to green for the metadata tab, purple to blue for the converter, from the
                // top-leading corner to the bottom-trailing one.
                readonly property var stops: root.onConverter ? [ColorPalette.purple, ColorPalette.accent] : [ColorPalette.teal, ColorPalette.success]
                readonly property bool mirrored: root.model.isRTL
                onStopsChanged: requestPaint()
                onMirroredChanged: requestPaint()
                onPaint: {
                    const context = getContext("2d");
                    context.reset();
                    const gradient = context.createLinearGradient(mirrored ? width : 0, 0, mirrored ? 0 : width, height);
                    gradient.addColorStop(0, stops[0]);
                    gradient.addColorStop(1, stops[1]);
                    context.fillStyle = gradient;
                    context.beginPath();
                    context.roundedRect(0, 0, width, height, 10, 10);
                    context.fill();
                }
                SymbolImage {
                    objectName: "headerSymbol"
                    anchors.centerIn: parent
                    symbol: root.onConverter ? "photo.badge.arrow.down" : "eye.slash.fill"
                    size: 18
                    color: "white"
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "titleLabel"
                    Layout.fillWidth: true
                    text: root.model.t("media.window.title")
                    font.pointSize: Typography.headline
                    font.weight: Font.Bold
                    color: ColorPalette.text
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignLeft
                }
                RowLayout {
                    spacing: 6
                    Label {
                        objectName: "filesSelectedLabel"
                        text: root.model.t("media.files_selected", [root.model.sourceURLs.length])
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                    }
                    Label {
                        objectName: "totalBytesBullet"
                        visible: root.model.selection.totalBytes >= 1
                        text: "•"
                        font.pointSize: Typography.body
                        color: ColorPalette.secondaryText
                    }
                    Label {
                        objectName: "totalBytesLabel"
                        visible: root.model.selection.totalBytes >= 1
                        text: root.model.formatBytes(root.model.selection.totalBytes)
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                    }
                }
            }

            ControlButton {
                objectName: "addButton"
                text: root.model.t("exif.action.add_images")
                symbol: "plus"
                controlSize: "small"
                onClicked: root.model.promptAddImages()
            }
        }

        SegmentedPicker {
            objectName: "tabPicker"
            Layout.fillWidth: true
            options: [
                { value: "exifCleaner", text: root.model.t("media.tab.exif") },
                { value: "imageConverter", text: root.model.t("media.tab.convert") }
            ]
            current: root.model.activeTab
            onChosen: value => root.model.activeTab = value
        }

        // Content: the empty drop zone on either tab, else the active tab.
        Loader {
            objectName: "emptyDropZoneLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: root.isEmpty
            visible: active
            sourceComponent: emptyDropZone
        }
        Loader {
            objectName: "metadataTabLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: !root.isEmpty && !root.onConverter
            visible: active
            sourceComponent: MediaMetadataTab {
                model: root.model
            }
        }
        Loader {
            objectName: "converterTabLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: !root.isEmpty && root.onConverter
            visible: active
            sourceComponent: MediaConverterTab {
                model: root.model
            }
        }

        // Batch progress.
        ColumnLayout {
            objectName: "batchProgress"
            Layout.fillWidth: true
            visible: root.model.runStatus.isProcessing
            spacing: 6
            ProgressBar {
                objectName: "batchProgressBar"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: root.model.runStatus.progressFraction
            }
            Label {
                objectName: "batchProgressText"
                Layout.fillWidth: true
                visible: root.model.runStatus.progressText.length > 0
                text: root.model.runStatus.progressText
                font.pointSize: Typography.caption
                color: ColorPalette.secondaryText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
            }
        }

        // Result banner.
        Rectangle {
            objectName: "resultBanner"
            Layout.fillWidth: true
            visible: root.model.runStatus.hasResultMessage
            readonly property color tint: root.model.runStatus.resultIsError ? ColorPalette.danger : ColorPalette.success
            implicitHeight: bannerRow.implicitHeight + 16
            radius: 8
            color: ColorPalette.faded(tint, 0.14)
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 8
                SymbolImage {
                    objectName: "resultSymbol"
                    symbol: root.model.runStatus.resultIsError ? "exclamationmark.triangle.fill" : "checkmark.seal.fill"
                    size: 14
                    color: root.model.runStatus.resultIsError ? ColorPalette.danger : ColorPalette.success
                }
                Label {
                    objectName: "resultText"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    text: root.model.runStatus.resultMessage
                    font.pointSize: Typography.caption
                    font.weight: Font.DemiBold
                    color: root.model.runStatus.resultIsError ? ColorPalette.danger : ColorPalette.text
                    // The whole message, on as many lines as it takes.
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignLeft
                }
                ControlButton {
                    objectName: "revealButton"
                    visible: !root.model.runStatus.resultIsError && root.model.runStatus.hasLastResult
                             && (root.model.runStatus.lastResult.outputURLs || []).length > 0 // qmllint disable type
                    text: root.model.t("media.action.reveal")
                    controlSize: "mini"
                    onClicked: root.model.runStatus.revealOutputs()
                }
            }
        }
    }

    Component {
        id: emptyDropZone
        Item {
            id: emptyZone
            objectName: "emptyDropZone"
            readonly property color tint: root.model.isDropTargeted ? ColorPalette.accent : ColorPalette.secondaryText
            Canvas {
                id: dashedFrame
                objectName: "dashedFrame"
                anchors.fill: parent
                readonly property color stroke: root.model.isDropTargeted ? ColorPalette.accent : ColorPalette.faded(ColorPalette.secondaryText, 0.3)
                onStrokeChanged: requestPaint()
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onPaint: {
                    const context = getContext("2d");
                    context.reset();
                    context.strokeStyle = stroke;
                    context.lineWidth = 1.5;
                    context.setLineDash([6 / 1.5, 5 / 1.5]);
                    context.beginPath();
                    context.roundedRect(0.75, 0.75, width - 1.5, height - 1.5, 14, 14);
                    context.stroke();
                }
            }
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 420)
                spacing: 14
                SymbolImage {
                    objectName: "emptySymbol"
                    Layout.alignment: Qt.AlignHCenter
                    symbol: "photo.on.rectangle.angled"
                    size: 40
                    color: emptyZone.tint
                }
                Label {
                    objectName: "emptyHint"
                    Layout.fillWidth: true
                    text: root.model.t("exif.empty_drop_hint")
                    font.pointSize: Typography.body
                    color: ColorPalette.secondaryText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                ControlButton {
                    objectName: "emptyAddButton"
                    Layout.alignment: Qt.AlignHCenter
                    kind: "prominent"
                    text: root.model.t("exif.action.add_images")
                    symbol: "plus.circle.fill"
                    onClicked: root.model.promptAddImages()
                }
            }
        }
    }

    DropArea {
        objectName: "dropArea"
        anchors.fill: parent
        onEntered: drag => {
            if (!drag.hasUrls) {
                drag.accepted = false;
                return;
            }
            root.model.isDropTargeted = true;
        }
        onExited: root.model.isDropTargeted = false
        onDropped: drop => {
            root.model.isDropTargeted = false;
            const files = drop.urls.filter(url => url.toString().startsWith("file:"));
            if (files.length === 0) {
                drop.accepted = false;
                return;
            }
            drop.acceptProposedAction();
            // One file per call, as each arrives.
            for (const url of files)
                root.model.addDroppedFiles([url]);
        }
    }

    // The drop border, above everything and never in the way of the mouse.
    Rectangle {
        objectName: "dropBorder"
        anchors.fill: parent
        anchors.margins: 4
        radius: 12
        color: "transparent"
        border.width: 2.5
        border.color: root.model.isDropTargeted ? ColorPalette.accent : "transparent"
    }
}
