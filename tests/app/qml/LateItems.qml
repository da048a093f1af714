import QtQuick

// Makes its row only some turns of the event loop after it is asked to ("makeRow"), as lists and
// loaders do on a busy machine; the tile's colour follows "lit".
Rectangle {
    id: root
    required property QtObject model
    property bool makeRow: false
    property bool lit: false
    objectName: "lateItems"
    implicitWidth: 120
    implicitHeight: 60
    color: "white"

    Timer {
        interval: 100
        running: root.makeRow
        onTriggered: row.active = true
    }
    Loader {
        id: row
        active: false
        sourceComponent: Rectangle {
            objectName: "lateRow"
            width: 20
            height: 20
        }
    }
    Rectangle {
        objectName: "tile"
        x: 60
        width: 60
        height: 60
        color: root.lit ? "#ff0000" : "#0000ff"
    }
}
