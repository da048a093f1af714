import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The metadata tab: the privacy summary strip, the file sidebar beside the detail inspector of the
// selected image, and the clean actions.
ColumnLayout {
    id: tab
    required property MediaToolsViewModel model
    objectName: "metadataTab"
    spacing: 12

    readonly property var summaries: tab.model.selection.metadataSummaries
    readonly property string selectedPath: tab.model.selection.hasSelectedSummary ? tab.model.selection.selectedSummary.filePath : "" // qmllint disable type
    // Offered only among several images, for a selected one with something to clean.
    readonly property bool offersCleanSelected: tab.model.sourceURLs.length >= 2 && tab.model.selection.hasSelectedSummary
                                                && tab.model.selection.selectedSummary.hasSensitiveMetadata // qmllint disable type

    function selectNeighbour(step) {
        const paths = tab.summaries.map(summary => summary.filePath);
        const index = paths.indexOf(tab.selectedPath) + step;
        if (index >= 0 && index < paths.length)
            tab.model.selection.selectImage(paths[index]);
    }

    // Privacy summary strip: scanning, clean, or the four counts.
    RowLayout {
        id: strip
        objectName: "privacySummaryStrip"
        Layout.fillWidth: true
        Layout.preferredHeight: 24
        spacing: 8
        readonly property string stripState: tab.model.isScanning ? "scanning"
                                        : (tab.model.selection.totalSensitiveTags === 0 && tab.summaries.length > 0 ? "clean" : "counts")

        BusyIndicator {
            objectName: "stripSpinner"
            visible: strip.stripState === "scanning"
            running: visible
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            padding: 0
        }
        Label {
            objectName: "stripScanningLabel"
            visible: strip.stripState === "scanning"
            text: "EXIF / GPS…"
            font.pointSize: Typography.caption
            color: ColorPalette.secondaryText
        }
        Capsule {
            objectName: "cleanBadge"
            visible: strip.stripState === "clean"
            text: tab.model.t("exif.badge.clean")
            symbol: "checkmark.shield.fill"
            tint: ColorPalette.success
            horizontalPadding: 10
            verticalPadding: 5
            fillOpacity: 0.16
        }
        Repeater {
            model: [
                { name: "gpsBadge", text: tab.model.t("exif.badge.gps") + ": " + tab.model.selection.gpsCount, symbol: "location.fill",
                  count: tab.model.selection.gpsCount, tint: ColorPalette.danger },
                { name: "cameraBadge", text: tab.model.t("exif.badge.camera") + ": " + tab.model.selection.cameraCount,
                  symbol: "camera.fill", count: tab.model.selection.cameraCount, tint: ColorPalette.warning },
                { name: "authorBadge", text: tab.model.t("exif.badge.author") + ": " + tab.model.selection.authorCount,
                  symbol: "person.text.rectangle", count: tab.model.selection.authorCount, tint: ColorPalette.purple },
                { name: "tagsBadge", text: tab.model.t("exif.tags_found", [tab.model.selection.totalSensitiveTags]), symbol: "tag.fill",
                  count: tab.model.selection.totalSensitiveTags, tint: ColorPalette.accentText }
            ]
            delegate: Capsule {
                required property var modelData
                objectName: modelData.name
                verticalPadding: 4
                visible: strip.stripState === "counts"
                text: modelData.text
                symbol: modelData.symbol
                tint: modelData.count >= 1 ? modelData.tint : ColorPalette.secondaryText
            }
        }
        Item {
            Layout.fillWidth: true
        }
    }

    // Sidebar and detail pane.
    RowLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 12

        // Narrower in a small window, so the inspector keeps the room its values need.
        Rectangle {
            Layout.preferredWidth: tab.width >= 730 ? 230 : 180
            Layout.fillHeight: true
            radius: 10
            color: ColorPalette.faded(ColorPalette.text, 0.03)

            ListView {
                id: sidebar
                objectName: "fileSidebar"
                anchors.fill: parent
                anchors.margins: 6
                clip: true
                spacing: 6
                activeFocusOnTab: true
                boundsBehavior: Flickable.StopAtBounds
                model: tab.summaries
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AsNeeded
                }
                Keys.onUpPressed: tab.selectNeighbour(-1)
                Keys.onDownPressed: tab.selectNeighbour(1)

                delegate: Rectangle {
                    id: row
                    required property var modelData
                    required property int index
                    readonly property bool selected: modelData.filePath === tab.selectedPath
                    objectName: "sidebarRow_" + index
                    width: ListView.view.width
                    implicitHeight: rowContent.implicitHeight + 12
                    radius: 8
                    color: selected ? ColorPalette.selection : ColorPalette.faded(ColorPalette.text, 0.04)
                    border.width: selected ? 1 : 0
                    border.color: ColorPalette.faded(ColorPalette.accent, 0.6)

                    TapHandler {
                        onTapped: tab.model.selection.selectImage(row.modelData.filePath)
                    }

                    RowLayout {
                        id: rowContent
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.topMargin: 6
                        anchors.bottomMargin: 6
                        spacing: 8

                        MediaThumbnail {
                            model: tab.model
                            path: row.modelData.filePath
                            side: 34
                            radius: 6
                        }
                        // What the thumbnail and the remove button leave; its texts wrap or elide within it.
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 0
                            spacing: 2
                            Label {
                                objectName: "sidebarName_" + row.index
                                Layout.fillWidth: true
                                text: row.modelData.fileName
                                font.pointSize: Typography.caption
                                font.weight: Font.DemiBold
                                color: ColorPalette.text
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                                horizontalAlignment: Text.AlignLeft
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                SymbolImage {
                                    objectName: "sidebarGps_" + row.index
                                    visible: row.modelData.hasGPS
                                    symbol: "location.fill"
                                    size: 9
                                    color: ColorPalette.danger
                                }
                                Label {
                                    objectName: "sidebarTags_" + row.index
                                    visible: row.modelData.sensitiveTagCount >= 1
                                    Layout.fillWidth: true
                                    text: tab.model.t("exif.tags_found", [row.modelData.sensitiveTagCount])
                                    font.pointSize: Typography.caption
                                    color: ColorPalette.warning
                                    wrapMode: Text.WordWrap
                                    horizontalAlignment: Text.AlignLeft
                                }
                                SymbolImage {
                                    visible: row.modelData.sensitiveTagCount < 1
                                    symbol: "checkmark.circle.fill"
                                    size: 10
                                    color: ColorPalette.success
                                }
                                Label {
                                    objectName: "sidebarClean_" + row.index
                                    visible: row.modelData.sensitiveTagCount < 1
                                    text: "0"
                                    font.pointSize: Typography.caption
                                    color: ColorPalette.success
                                }
                            }
                        }
                        ControlButton {
                            id: removeButton
                            objectName: "sidebarRemove_" + row.index
                            Layout.leftMargin: 2
                            symbol: "xmark.circle.fill"
                            kind: "plain"
                            controlSize: "mini"
                            symbolSize: 16
                            symbolColor: removeButton.down ? ColorPalette.secondaryText : ColorPalette.disabledText
                            onClicked: tab.model.removeSource(row.modelData.filePath)
                        }
                    }
                }
            }
        }

        Item {
            objectName: "detailArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                objectName: "inspectorLoader"
                anchors.fill: parent
                active: tab.model.selection.hasSelectedSummary
                visible: active
                sourceComponent: MediaDetailInspector {
                    model: tab.model
                    summary: tab.model.selection.selectedSummary
                }
            }
            ColumnLayout {
                objectName: "detailScanning"
                anchors.centerIn: parent
                visible: !tab.model.selection.hasSelectedSummary && tab.model.isScanning
                spacing: 8
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: parent.visible
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    padding: 0
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "EXIF / GPS…"
                    font.pointSize: Typography.caption
                    color: ColorPalette.secondaryText
                }
            }
        }
    }

    // Actions.
    RowLayout {
        objectName: "actionRow"
        Layout.fillWidth: true
        spacing: 10

        // Its text wraps where the buttons need the room.
        ControlCheckBox {
            objectName: "overwriteToggle"
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            controlSize: "mini"
            text: tab.model.t("exif.toggle.overwrite")
            checked: tab.model.overwriteOriginal
            onEdited: checked => tab.model.overwriteOriginal = checked
        }
        ControlButton {
            objectName: "cleanSelectedButton"
            visible: tab.offersCleanSelected
            enabled: !tab.model.runStatus.isProcessing
            text: tab.model.t("exif.action.clean_selected")
            symbol: "sparkle"
            onClicked: tab.model.runExifCleanerForSelected()
        }
        ControlButton {
            objectName: "cleanAllButton"
            enabled: !tab.model.runStatus.isProcessing && tab.model.sourceURLs.length > 0
            kind: "prominent"
            tint: ColorPalette.success
            text: tab.model.t("exif.action.clean", [tab.model.sourceURLs.length])
            symbol: "sparkles"
            onClicked: tab.model.runExifCleaner()
        }
    }
}
