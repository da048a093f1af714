import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// A bordered button of the small control size, with an optional symbol before its text.
Button {
    id: button
    // The text as it shows: an "&" in it marks no mnemonic.
    property string label
    property string symbol
    property bool prominent: false
    property bool mini: false

    text: button.label.replace(/&/g, "&&")
    font.pixelSize: button.mini ? 10 : 11
    topPadding: button.mini ? 2 : 4
    bottomPadding: button.mini ? 2 : 4
    horizontalPadding: button.mini ? 6 : 8
    spacing: 4
    icon.source: button.symbol
    icon.width: button.mini ? 10 : 12
    icon.height: button.mini ? 10 : 12
    icon.color: button.prominent ? "#ffffff" : "#1d1d1f"
    palette.buttonText: button.prominent ? "#ffffff" : "#1d1d1f"
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        implicitHeight: button.mini ? 18 : 24
        radius: 5
        color: button.prominent ? (button.down ? "#0062cc" : "#007aff")
                                : (button.down ? Qt.rgba(0, 0, 0, 0.12) : "#ffffff")
        border.width: button.visualFocus ? 2 : 1
        border.color: button.visualFocus ? "#007aff" : Qt.rgba(0, 0, 0, 0.16)
    }
}
