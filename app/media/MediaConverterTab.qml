import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The converter tab: the conversion settings, the images a run converts, and the run button.
ColumnLayout {
    id: tab
    required property MediaToolsViewModel model
    objectName: "converterTab"
    spacing: 12

    // Settings.
    Rectangle {
        objectName: "settingsCard"
        Layout.fillWidth: true
        implicitHeight: settings.implicitHeight + 24
        radius: 10
        color: ColorPalette.faded(ColorPalette.text, 0.05)

        ColumnLayout {
            id: settings
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10

            RowLayout {
                objectName: "formatRow"
                Layout.fillWidth: true
                Label {
                    text: tab.model.t("convert.format.label")
                    font.pointSize: Typography.body
                    font.weight: Font.Medium
                    color: ColorPalette.text
                }
                Item {
                    Layout.fillWidth: true
                }
                SegmentedPicker {
                    objectName: "formatPicker"
                    options: tab.model.converter.outputFormats.map(format => ({ value: format.id, text: format.displayName })) // qmllint disable type
                    current: tab.model.converter.outputFormat
                    onChosen: value => tab.model.converter.outputFormat = value
                }
            }
            RowLayout {
                objectName: "qualityRow"
                Layout.fillWidth: true
                visible: tab.model.converter.supportsLossyQuality
                Label {
                    objectName: "qualityLabel"
                    Layout.preferredWidth: 150
                    text: tab.model.t("convert.quality.label", [Math.round(tab.model.converter.lossyQuality * 100)])
                    font.pointSize: Typography.body
                    color: ColorPalette.text
                    horizontalAlignment: Text.AlignLeft
                }
                Slider {
                    objectName: "qualitySlider"
                    Layout.fillWidth: true
                    from: 0.25
                    to: 1.0
                    stepSize: 0.05
                    snapMode: Slider.SnapAlways
                    value: tab.model.converter.lossyQuality
                    onMoved: tab.model.converter.lossyQuality = value
                }
            }
            RowLayout {
                objectName: "sizeRow"
                Layout.fillWidth: true
                Label {
                    text: tab.model.t("convert.resize.label")
                    font.pointSize: Typography.body
                    font.weight: Font.Medium
                    color: ColorPalette.text
                }
                Item {
                    Layout.fillWidth: true
                }
                ComboBox {
                    id: sizePicker
                    objectName: "sizePicker"
                    Layout.preferredWidth: 180
                    font.pointSize: Typography.caption
                    model: tab.model.converter.resizePresets
                    textRole: "title"
                    valueRole: "id"
                    currentIndex: tab.model.converter.resizePresets.findIndex(preset => preset.id === tab.model.converter.resizePreset) // qmllint disable type
                    onActivated: index => tab.model.converter.resizePreset = tab.model.converter.resizePresets[index].id
                    Keys.onReturnPressed: popup.open()
                }
            }
            ControlCheckBox {
                objectName: "stripMetadataToggle"
                controlSize: "mini"
                text: tab.model.t("convert.toggle.strip_exif")
                checked: tab.model.converter.stripMetadataOnConvert
                onEdited: checked => tab.model.converter.stripMetadataOnConvert = checked
            }
            ControlCheckBox {
                objectName: "subfolderToggle"
                controlSize: "mini"
                text: tab.model.t("convert.toggle.subfolder")
                checked: tab.model.converter.saveIntoSubfolder
                onEdited: checked => tab.model.converter.saveIntoSubfolder = checked
            }
        }
    }

    // The images a run converts.
    ListView {
        id: imageList
        objectName: "imageList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 6
        boundsBehavior: Flickable.StopAtBounds
        model: tab.model.selection.metadataSummaries
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }
        delegate: Rectangle {
            id: row
            required property var modelData
            required property int index
            objectName: "imageRow_" + index
            width: ListView.view.width
            implicitHeight: rowContent.implicitHeight + 12
            radius: 8
            color: ColorPalette.faded(ColorPalette.text, 0.04)

            RowLayout {
                id: rowContent
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                spacing: 10
                MediaThumbnail {
                    model: tab.model
                    path: row.modelData.filePath
                    side: 32
                    radius: 6
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Label {
                        objectName: "imageName_" + row.index
                        Layout.fillWidth: true
                        text: row.modelData.fileName
                        font.pointSize: Typography.caption
                        font.weight: Font.DemiBold
                        color: ColorPalette.text
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                    Label {
                        objectName: "imageLine_" + row.index
                        Layout.fillWidth: true
                        text: tab.model.imageLine(row.modelData.pixelWidth, row.modelData.pixelHeight,
                                                  row.modelData.fileSize)
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                ControlButton {
                    id: removeButton
                    objectName: "imageRemove_" + row.index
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

    RowLayout {
        objectName: "converterActions"
        Layout.fillWidth: true
        Item {
            Layout.fillWidth: true
        }
        ControlButton {
            objectName: "convertButton"
            kind: "prominent"
            enabled: !tab.model.runStatus.isProcessing && tab.model.sourceURLs.length > 0
            text: tab.model.t("convert.action.run", [tab.model.sourceURLs.length])
            symbol: "arrow.triangle.2.circlepath"
            onClicked: tab.model.runImageConverter()
        }
    }
}
