import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A switch of the settings tab: a check box with its text after it, wrapped when the tab is narrow.
CheckBox {
    id: box
    // The text as it shows: an "&" in it marks no mnemonic.
    property string label
    text: box.label.replace(/&/g, "&&")
    Layout.fillWidth: true
    font.pixelSize: 12
    padding: 2
    spacing: 6
    indicator.width: 16
    indicator.height: 16
    indicator.implicitWidth: 16
    indicator.implicitHeight: 16
    contentItem: Text {
        leftPadding: !box.mirrored ? box.indicator.width + box.spacing : 0
        rightPadding: box.mirrored ? box.indicator.width + box.spacing : 0
        text: box.label
        font: box.font
        color: box.enabled ? "#1d1d1f" : "#a1a1a6"
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
    }
    Keys.onReturnPressed: { toggle(); toggled(); }
    Keys.onEnterPressed: { toggle(); toggled(); }
}
