import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// The map of an image's position: its title row with the open button, and the embedded map under
// a loading overlay while the map page loads.
Rectangle {
    id: card
    required property MediaToolsViewModel model
    property var summary: ({})
    objectName: "mapCard"

    implicitHeight: cardContent.implicitHeight + 16
    radius: 10
    color: ColorPalette.faded(ColorPalette.danger, 0.06)

    ColumnLayout {
        id: cardContent
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            SymbolImage {
                symbol: "map.fill"
                size: 11
                color: ColorPalette.danger
            }
            Label {
                objectName: "mapCardTitle"
                text: "Google Maps"
                font.pointSize: Typography.caption
                font.weight: Font.Bold
                color: ColorPalette.danger
            }
            Label {
                objectName: "mapCardPosition"
                Layout.fillWidth: true
                visible: card.summary.gpsSummary !== undefined
                text: "• " + (card.summary.gpsSummary || "")
                font.family: "DejaVu Sans Mono"
                font.pointSize: Typography.caption
                color: ColorPalette.secondaryText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
            }
            Item {
                Layout.fillWidth: card.summary.gpsSummary === undefined
            }
            ControlButton {
                objectName: "mapCardOpenButton"
                text: card.model.t("exif.action.open_map")
                symbol: "arrow.up.right.square"
                controlSize: "mini"
                onClicked: card.model.mapLinks.openLocationInMaps(card.summary.filePath)
            }
        }

        Item {
            objectName: "mapArea"
            Layout.fillWidth: true
            Layout.preferredHeight: 190
            clip: true

            MapEmbedView {
                id: mapEmbed
                objectName: "mapEmbed"
                anchors.fill: parent
                latitude: card.summary.gpsLatitude
                longitude: card.summary.gpsLongitude
                zoom: 13
                onLoadingChanged: loading => card.model.mapLinks.isMapLoading = loading
                onOpenExternally: url => card.model.mapLinks.openExternalLink(url)
            }
            Rectangle {
                id: overlay
                objectName: "mapLoadingOverlay"
                anchors.fill: parent
                visible: card.model.mapLinks.isMapLoading
                color: ColorPalette.faded(ColorPalette.card, 0.94)
                ColumnLayout {
                    anchors.centerIn: parent
                    spacing: 8
                    BusyIndicator {
                        Layout.alignment: Qt.AlignHCenter
                        running: overlay.visible
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        padding: 0
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: card.model.t("exif.map.loading")
                        font.pointSize: Typography.caption
                        font.weight: Font.Medium
                        color: ColorPalette.secondaryText
                    }
                }
            }
            // In place of the web view's broken-page picture: the map could not be loaded.
            Rectangle {
                objectName: "mapUnavailableOverlay"
                anchors.fill: parent
                visible: mapEmbed.loadState.isUnavailable && !card.model.mapLinks.isMapLoading
                color: ColorPalette.card
                ColumnLayout {
                    anchors.centerIn: parent
                    width: parent.width - 32
                    spacing: 8
                    SymbolImage {
                        Layout.alignment: Qt.AlignHCenter
                        symbol: "icloud.slash.fill"
                        size: 22
                        color: ColorPalette.secondaryText
                    }
                    Label {
                        objectName: "mapUnavailableLabel"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: card.model.t("exif.map.offline")
                        font.pointSize: Typography.caption
                        font.weight: Font.Medium
                        color: ColorPalette.secondaryText
                        wrapMode: Text.WordWrap
                    }
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: ColorPalette.faded(ColorPalette.danger, 0.28)
            }
        }
    }
}
