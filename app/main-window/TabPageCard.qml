import QtQuick
import QtQuick.Layouts

// A block of a tab on a rounded panel across the whole width; its content is a column.
Rectangle {
    id: card
    property int horizontalInset: 12
    property int verticalInset: 8
    property int spacing: 8
    default property alias content: column.data

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 2 * card.horizontalInset
    implicitHeight: column.implicitHeight + 2 * card.verticalInset
    radius: 10
    color: "#f5f5f7"
    border.width: 1
    border.color: Qt.rgba(0, 0, 0, 0.06)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: card.horizontalInset
        anchors.rightMargin: card.horizontalInset
        anchors.topMargin: card.verticalInset
        anchors.bottomMargin: card.verticalInset
        spacing: card.spacing
    }
}
