import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// The button of every window: bordered, prominent (filled with the tint), borderless (its text in
// the tint) or plain (unframed, in the text colour: a symbol alone or a quiet text), in the
// regular, small or mini size, with an optional symbol before the text. A destructive button's text
// is red. An "&" in the text shows as itself; Return presses the button as Space does.
Button {
    id: button
    // A name of the symbol table, shown before the text.
    property string symbol
    // bordered, prominent, borderless, plain
    property string kind: "bordered"
    // regular, small, mini
    property string controlSize: "regular"
    property bool destructive: false
    // A bordered button's text takes the tint when tinted.
    property bool tinted: false
    property color tint: "#007aff"
    property color symbolColor: button.foreground
    property int symbolSize: button.textSize + 1
    // Shown when the pointer rests on the button.
    property string tip
    // The text under the name the settings cards use.
    property alias label: button.text

    readonly property bool prominent: button.kind === "prominent"
    readonly property bool framed: button.kind === "bordered" || button.prominent
    readonly property color foreground: !button.enabled ? "#a1a1a6"
                                      : button.prominent ? "#ffffff"
                                      : button.destructive ? "#ff3b30"
                                      : button.kind === "borderless" || button.tinted ? button.tint : "#1d1d1f"
    readonly property int textSize: button.controlSize === "mini" ? 10 : button.controlSize === "small" ? 11 : 12

    display: button.text.length > 0 ? AbstractButton.TextBesideIcon : AbstractButton.IconOnly
    font.pixelSize: button.textSize
    topPadding: button.controlSize === "regular" ? 5 : button.controlSize === "small" ? 3 : 2
    bottomPadding: button.topPadding
    horizontalPadding: button.kind === "plain" ? 2
                     : button.controlSize === "mini" || button.display === AbstractButton.IconOnly ? 6
                     : button.framed ? 9 : 4
    spacing: 4
    icon.source: button.symbol.length > 0 ? "image://symbol/" + button.symbol : ""
    icon.width: button.symbolSize
    icon.height: button.symbolSize
    icon.color: button.symbolColor
    ToolTip.visible: button.hovered && button.tip.length > 0
    ToolTip.delay: 600
    ToolTip.text: button.tip
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: IconLabel {
        spacing: button.spacing
        mirrored: button.mirrored
        display: button.display
        icon: button.icon
        // Doubled, an "&" marks no mnemonic.
        text: button.text.replace(/&/g, "&&")
        font: button.font
        color: button.foreground
    }

    background: Rectangle {
        implicitHeight: button.controlSize === "mini" ? 18 : button.controlSize === "small" ? 22 : 26
        radius: 6
        color: button.prominent ? (!button.enabled ? "#c7c7cc" : button.down ? Qt.darker(button.tint, 1.2) : button.tint)
             : button.framed ? (button.down ? Qt.rgba(0, 0, 0, 0.12) : "#ffffff")
             : button.down ? Qt.rgba(0, 0, 0, 0.10) : button.hovered ? Qt.rgba(0, 0, 0, 0.05) : "transparent"
        border.width: button.visualFocus ? 2 : button.framed && !button.prominent ? 1 : 0
        border.color: button.visualFocus ? "#007aff" : Qt.rgba(0, 0, 0, 0.16)
    }
}
