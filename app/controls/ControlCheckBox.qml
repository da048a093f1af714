import QtQuick
import QtQuick.Controls

// A check box with its text after it, wrapped when the row is narrow; an "&" in the text shows as
// itself. Return toggles it as Space does.
CheckBox {
    id: box
    // regular, small, mini
    property string controlSize: "regular"
    property int indicatorSize: 16
    // Sent with the new state after every change by the user.
    signal edited(bool checked)
    // The text under the name the settings cards use.
    property alias label: box.text

    font.pixelSize: box.controlSize === "mini" ? 10 : box.controlSize === "small" ? 11 : 12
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
        color: box.enabled ? "#1d1d1f" : "#a1a1a6"
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
    }
    onToggled: box.edited(box.checked)
    Keys.onReturnPressed: { toggle(); toggled(); }
    Keys.onEnterPressed: { toggle(); toggled(); }
}
