import QtQuick
import QtQuick.Controls

// A toggle as a check box; Return toggles it as well as Space.
CheckBox {
    id: box
    // Called with the new state after every user change.
    signal edited(bool checked)
    Keys.onReturnPressed: { toggle(); edited(checked); }
    Keys.onEnterPressed: { toggle(); edited(checked); }
    onToggled: edited(checked)
    font.pixelSize: 10
    padding: 2
    spacing: 6
    indicator.width: 16
    indicator.height: 16
    indicator.implicitWidth: 16
    indicator.implicitHeight: 16
}
