import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// The button of every window: bordered, prominent (filled with the tint), borderless (its text in
// the tint) or plain (unframed, in the text colour: a symbol alone or a quiet text), in the
// regular, small or mini size, with an optional symbol before the text. A destructive button's text
// is red. An "&" in the text shows as itself; Return presses the button as Space does. Regular
// buttons take the body size, small and mini ones the caption size; the colours are the palette's.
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
    property color tint: ColorPalette.accent
    property color symbolColor: button.foreground
    property int symbolSize: Typography.pixels(button.textSize) + 1
    // Shown when the pointer rests on the button.
    property string tip
    // The text under the name the settings cards use.
    property alias label: button.text

    // Focus a click did not give is shown: Tab, or the window's own choice of its default button.
    readonly property bool keyboardFocused: button.visualFocus
                                            || (button.activeFocus && button.focusReason !== Qt.MouseFocusReason)
    readonly property bool prominent: button.kind === "prominent"
    readonly property bool framed: button.kind === "bordered" || button.prominent
    // The accent as a fill carries white text; as text it is the palette's readable accent.
    readonly property color textTint: Qt.colorEqual(button.tint, ColorPalette.accent) ? ColorPalette.accentText : button.tint
    readonly property color foreground: !button.enabled ? ColorPalette.disabledText
                                      : button.prominent ? ColorPalette.textOn(button.tint)
                                      : button.destructive ? ColorPalette.danger
                                      : button.kind === "borderless" || button.tinted ? button.textTint : ColorPalette.text
    // In points.
    readonly property real textSize: button.controlSize === "regular" ? Typography.body : Typography.caption

    // A layout short of room never squeezes a button's label or symbol: the texts beside it wrap.
    Layout.minimumWidth: button.implicitWidth
    display: button.text.length > 0 ? AbstractButton.TextBesideIcon : AbstractButton.IconOnly
    font.pointSize: button.textSize
    topPadding: button.controlSize === "regular" ? 5 : button.controlSize === "small" ? 3 : 2
    bottomPadding: button.topPadding
    horizontalPadding: button.kind === "plain" ? 2
                     : button.controlSize === "mini" || button.display === AbstractButton.IconOnly ? 6
                     : button.framed ? 9 : 4
    spacing: 4
    // A mirrored button draws a symbol that points along the reading direction mirrored too.
    icon.source: button.symbol.length > 0 ? "image://symbol/" + button.symbol + (button.mirrored ? "?rtl" : "") : ""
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
        implicitHeight: button.controlSize === "mini" ? 20 : button.controlSize === "small" ? 24 : 28
        radius: 6
        color: button.prominent ? (!button.enabled ? ColorPalette.separator : button.down ? Qt.darker(button.tint, 1.2) : button.tint)
             : button.framed ? (button.down ? ColorPalette.faded(ColorPalette.text, 0.12) : ColorPalette.card)
             : button.down ? ColorPalette.faded(ColorPalette.text, 0.10)
             : button.hovered ? ColorPalette.faded(ColorPalette.text, 0.05) : "transparent"
        border.width: button.framed && !button.prominent ? 1 : 0
        border.color: ColorPalette.border

        // Around the button, clear of its fill, so it shows on a filled button as on any other.
        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            color: "transparent"
            border.width: 2
            border.color: ColorPalette.accent
            visible: button.keyboardFocused
        }
    }
}
