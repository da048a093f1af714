import QtQuick

Rectangle {
    required property QtObject model
    implicitWidth: 100
    implicitHeight: 50
    width: model.noSuchProperty.length
}
