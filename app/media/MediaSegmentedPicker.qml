import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex.Controls

// A segmented picker: one segment per option ({ value, text }), the current value's segment raised.
// Choosing a segment calls `chosen` with its value; the owner writes it to the model.
Rectangle {
    id: picker
    property var options: []
    property var current
    // In points.
    property real textSize: Typography.caption
    property int segmentHeight: 24
    signal chosen(var value)

    implicitWidth: segments.implicitWidth + 4
    // At least the given height, taller when the text asks for it.
    implicitHeight: Math.max(segmentHeight, segments.implicitHeight) + 4
    radius: 7
    color: ColorPalette.faded(ColorPalette.text, 0.07)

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
                // Never narrower than its text: the picker is as wide as its longest words need.
                Layout.minimumWidth: implicitWidth
                Layout.preferredWidth: 1
                text: modelData.text
                font.pointSize: picker.textSize
                font.weight: selected ? Font.DemiBold : Font.Normal
                topPadding: 2
                bottomPadding: 2
                horizontalPadding: 8
                palette.buttonText: ColorPalette.text
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: picker.chosen(modelData.value)
                contentItem: Label {
                    text: segment.text
                    font: segment.font
                    color: ColorPalette.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 5
                    color: segment.selected ? ColorPalette.card : (segment.down ? ColorPalette.faded(ColorPalette.text, 0.08) : "transparent")
                    border.width: segment.visualFocus ? 2 : (segment.selected ? 1 : 0)
                    border.color: segment.visualFocus ? ColorPalette.accent : ColorPalette.faded(ColorPalette.text, 0.12)
                }
            }
        }
    }
}
