import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// One card of the settings tab: an optional heading of symbol and text, then the content in a
// leading-aligned column, on a rounded panel across the whole width.
Rectangle {
    id: card
    property string title
    property string symbol
    property int contentSpacing: 10
    default property alias content: column.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 32
    implicitWidth: column.implicitWidth + 32
    radius: 12
    color: Qt.rgba(1, 1, 1, 0.78)
    border.width: 1
    border.color: Qt.rgba(0, 0, 0, 0.06)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: card.contentSpacing

        RowLayout {
            visible: card.title.length > 0
            spacing: 6
            IconImage {
                source: card.symbol
                sourceSize: Qt.size(15, 15)
                Layout.preferredWidth: 15
                Layout.preferredHeight: 15
                color: "#1d1d1f"
            }
            Label {
                objectName: card.objectName + "Heading"
                text: card.title
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: "#1d1d1f"
            }
        }
    }
}
