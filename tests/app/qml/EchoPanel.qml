import QtQuick
import QtQuick.Controls

// A small panel bound to a model with a "title" property; growBy stands for rows added or removed.
Rectangle {
    id: root
    required property QtObject model
    property real growBy: 0
    objectName: "echoPanel"
    implicitWidth: 240
    implicitHeight: 120 + growBy
    color: "white"

    Column {
        anchors.centerIn: parent
        spacing: 4
        Image {
            objectName: "symbolImage"
            source: "image://symbol/scissors"
            sourceSize: Qt.size(16, 16)
        }
        Label {
            objectName: "titleLabel"
            text: root.model ? root.model.objectName : ""
        }
        Button {
            objectName: "okButton"
            text: "OK"
        }
    }
}
