import QtQuick
import QtQuick.Controls

// A button of the media tools window: bordered, its text in `tint` when tinted, or filled with
// `tint` when prominent; Return presses it as well as Space.
Button {
    id: button
    property bool prominent: false
    property bool tinted: false
    property color tint: "#007aff"
    property string symbol
    // "regular", "small" or "mini".
    property string controlSize: "regular"

    readonly property int textSize: controlSize === "mini" ? 10 : 11
    readonly property color foreground: prominent ? "white" : (tinted ? tint : "#1d1d1f")
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    font.pixelSize: textSize
    icon.source: symbol.length > 0 ? "image://symbol/" + symbol : ""
    icon.width: textSize + 1
    icon.height: textSize + 1
    icon.color: foreground
    topPadding: controlSize === "regular" ? 4 : 2
    bottomPadding: topPadding
    horizontalPadding: controlSize === "mini" ? 6 : 9
    spacing: 4
    palette.buttonText: foreground
    palette.brightText: foreground
    background: Rectangle {
        implicitHeight: button.controlSize === "regular" ? 26 : (button.controlSize === "small" ? 22 : 18)
        radius: 6
        opacity: button.enabled ? 1 : 0.45
        color: button.prominent ? (button.down ? Qt.darker(button.tint, 1.15) : button.tint)
                                : (button.down ? Qt.rgba(0, 0, 0, 0.1) : "white")
        border.width: button.visualFocus ? 2 : (button.prominent ? 0 : 1)
        border.color: button.visualFocus ? "#007aff" : Qt.rgba(0, 0, 0, 0.16)
    }
}
