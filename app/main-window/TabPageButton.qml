import QtQuick
import QtQuick.Controls

// A button of the dashboard's tabs: bordered, prominent (filled with the accent colour),
// borderless or plain (the symbol alone), in the regular, small or mini size, with an optional
// symbol before the text. A destructive button's text is red. Return presses it as Space does.
Button {
    id: button
    property string symbol
    // bordered, prominent, borderless, plain
    property string kind: "bordered"
    // regular, small, mini
    property string controlSize: "regular"
    property bool destructive: false
    property color symbolColor: button.foreground

    readonly property bool prominent: button.kind === "prominent"
    readonly property bool framed: button.kind === "bordered" || button.prominent
    readonly property color foreground: !button.enabled ? "#a1a1a6"
                                      : button.prominent ? "#ffffff"
                                      : button.destructive ? "#ff3b30"
                                      : button.kind === "borderless" ? "#007aff" : "#1d1d1f"
    readonly property int textSize: button.controlSize === "mini" ? 10 : button.controlSize === "small" ? 11 : 12

    display: button.text.length > 0 ? AbstractButton.TextBesideIcon : AbstractButton.IconOnly
    font.pixelSize: button.textSize
    topPadding: button.controlSize === "regular" ? 5 : button.controlSize === "small" ? 3 : 2
    bottomPadding: button.topPadding
    horizontalPadding: button.kind === "plain" ? 2 : button.controlSize === "mini" ? 6 : button.framed ? 9 : 4
    spacing: 4
    icon.source: button.symbol.length > 0 ? "image://symbol/" + button.symbol : ""
    icon.width: button.textSize + 1
    icon.height: button.textSize + 1
    icon.color: button.symbolColor
    palette.buttonText: button.foreground
    palette.brightText: button.foreground
    palette.highlightedText: button.foreground
    palette.windowText: button.foreground
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        implicitHeight: button.controlSize === "mini" ? 18 : button.controlSize === "small" ? 22 : 26
        radius: 6
        color: button.prominent ? (!button.enabled ? "#c7c7cc" : button.down ? "#0062cc" : "#007aff")
             : button.framed ? (button.down ? Qt.rgba(0, 0, 0, 0.12) : "#ffffff")
             : button.down ? Qt.rgba(0, 0, 0, 0.10) : button.hovered ? Qt.rgba(0, 0, 0, 0.05) : "transparent"
        border.width: button.visualFocus ? 2 : button.framed && !button.prominent ? 1 : 0
        border.color: button.visualFocus ? "#007aff" : Qt.rgba(0, 0, 0, 0.16)
    }
}
