import QtQuick
import QtQuick.Controls

// A borderless button showing only a symbol in the tertiary colour (a row's remove button).
AbstractButton {
    id: button
    property string symbol
    property int size: 12
    implicitWidth: size + 6
    implicitHeight: size + 6
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    contentItem: Item {
        MediaSymbol {
            anchors.centerIn: parent
            symbol: button.symbol
            size: button.size
            color: button.down ? "#6e6e73" : "#a1a1a6"
        }
    }
    background: Rectangle {
        radius: width / 2
        color: "transparent"
        border.width: button.visualFocus ? 2 : 0
        border.color: "#007aff"
    }
}
