import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A segmented picker: one segment per option ({ value, text }), the current value's segment raised.
// Choosing a segment calls `chosen` with its value; the owner writes it to the model.
Rectangle {
    id: picker
    property var options: []
    property var current
    property int textSize: 11
    property int segmentHeight: 24
    signal chosen(var value)

    implicitWidth: segments.implicitWidth + 4
    implicitHeight: segmentHeight + 4
    radius: 7
    color: Qt.rgba(0, 0, 0, 0.07)

    RowLayout {
        id: segments
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2
        Repeater {
            model: picker.options
            delegate: Button {
                id: segment
                required property var modelData
                required property int index
                readonly property bool selected: picker.current === modelData.value
                objectName: picker.objectName + "_" + index
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                text: modelData.text
                font.pixelSize: picker.textSize
                font.weight: selected ? Font.DemiBold : Font.Normal
                topPadding: 2
                bottomPadding: 2
                horizontalPadding: 8
                palette.buttonText: "#1d1d1f"
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: picker.chosen(modelData.value)
                contentItem: Label {
                    text: segment.text
                    font: segment.font
                    color: "#1d1d1f"
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 5
                    color: segment.selected ? "white" : (segment.down ? Qt.rgba(0, 0, 0, 0.08) : "transparent")
                    border.width: segment.visualFocus ? 2 : (segment.selected ? 1 : 0)
                    border.color: segment.visualFocus ? "#007aff" : Qt.rgba(0, 0, 0, 0.12)
                }
            }
        }
    }
}
