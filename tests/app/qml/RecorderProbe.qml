import QtQuick

// A window's own key handling while a recorder records: a focused text input and an
// application-wide shortcut on Ctrl+K, both counting what reaches them.
Rectangle {
    id: root
    required property QtObject model
    objectName: "recorderProbe"
    property int shortcutActivations: 0
    implicitWidth: 240
    implicitHeight: 80
    color: "white"

    Shortcut {
        sequence: "Ctrl+K"
        context: Qt.ApplicationShortcut
        onActivated: root.shortcutActivations += 1
    }
    TextInput {
        objectName: "probeInput"
        anchors.fill: parent
        focus: true
    }
}
