import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A label with a symbol on a capsule of its tint, the text and symbol in the tint.
Rectangle {
    id: capsule
    property string text
    property string symbol
    property color tint: "#6e6e73"
    property int textSize: 9
    property int textWeight: Font.DemiBold
    property int horizontalPadding: 8
    property int verticalPadding: 4
    property real fillOpacity: 0.14
    readonly property alias label: label

    implicitWidth: row.implicitWidth + 2 * horizontalPadding
    implicitHeight: row.implicitHeight + 2 * verticalPadding
    radius: height / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, fillOpacity)

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4
        MediaSymbol {
            visible: capsule.symbol.length > 0
            symbol: capsule.symbol
            size: capsule.textSize + 1
            color: capsule.tint
        }
        Label {
            id: label
            text: capsule.text
            font.pixelSize: capsule.textSize
            font.weight: capsule.textWeight
            color: capsule.tint
        }
    }
}
