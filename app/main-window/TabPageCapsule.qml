import QtQuick
import QtQuick.Layouts

// A small status capsule: text (and an optional symbol) in the tint, on the tint made faint.
Rectangle {
    id: capsule
    property string text
    property string symbol
    property color tint: "#6e6e73"
    property real fillOpacity: 0.16
    property int horizontalInset: 8

    implicitWidth: content.implicitWidth + 2 * capsule.horizontalInset
    implicitHeight: content.implicitHeight + 4
    radius: height / 2
    color: Qt.rgba(capsule.tint.r, capsule.tint.g, capsule.tint.b, capsule.fillOpacity)

    RowLayout {
        id: content
        anchors.centerIn: parent
        spacing: 3
        TabPageSymbol {
            visible: capsule.symbol.length > 0
            symbolName: capsule.symbol
            size: 10
            color: capsule.tint
        }
        TabPageText {
            objectName: capsule.objectName + "Text"
            text: capsule.text
            textStyle: "caption2"
            semibold: true
            singleLine: true
            elide: Text.ElideNone
            color: capsule.tint
        }
    }
}
