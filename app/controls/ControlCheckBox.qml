import QtQuick
import QtQuick.Controls
import Quorvex

// A check box with its text after it, wrapped when the row is narrow; an "&" in the text shows as
// itself. Return toggles it as Space does. Regular boxes take the body size, small and mini ones
// the caption size.
CheckBox {
    id: box
    // regular, small, mini
    property string controlSize: "regular"
    property int indicatorSize: 16
    // Sent with the new state after every change by the user.
    signal edited(bool checked)
    // The text under the name the settings cards use.
    property alias label: box.text

    font.pointSize: box.controlSize === "regular" ? Typography.body : Typography.caption
    padding: 2
    spacing: 6
    indicator.width: box.indicatorSize
    indicator.height: box.indicatorSize
    indicator.implicitWidth: box.indicatorSize
    indicator.implicitHeight: box.indicatorSize
    contentItem: Text {
        leftPadding: !box.mirrored ? box.indicator.width + box.spacing : 0
        rightPadding: box.mirrored ? box.indicator.width + box.spacing : 0
        text: box.text
        font: box.font
        color: box.enabled ? ColorPalette.text : ColorPalette.disabledText
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
    }
    onToggled: box.edited(box.checked)
    Keys.onReturnPressed: { toggle(); toggled(); }
    Keys.onEnterPressed: { toggle(); toggled(); }
}
