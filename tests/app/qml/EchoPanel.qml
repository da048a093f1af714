import QtQuick
import QtQuick.Controls

// A small panel bound to a model with a "title" property.
Rectangle {
    id: root
    required property QtObject model
    objectName: "echoPanel"
    implicitWidth: 240
    implicitHeight: 120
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
