import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The segmented picker of every window: one segment per option ({ value, text }, and an optional
// `name`), on a faint track, the current value's segment raised as a card. Choosing a segment
// calls `chosen` with its value; the owner writes it to the model. A segment is named after the
// picker ("<namePrefix>_<name or index>").
Rectangle {
    id: picker
    property var options: []
    property var current
    property string namePrefix: picker.objectName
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
                objectName: picker.namePrefix + "_" + (modelData.name ?? index)
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Never narrower than its text: the picker is as wide as its longest words need.
                Layout.minimumWidth: implicitWidth
                Layout.preferredWidth: 1
                // Doubled, an "&" marks no mnemonic.
                text: modelData.text.replace(/&/g, "&&")
                font.pointSize: picker.textSize
                font.weight: selected ? Font.DemiBold : Font.Normal
                topPadding: 2
                bottomPadding: 2
                horizontalPadding: 8
                focusPolicy: Qt.StrongFocus
                palette.buttonText: ColorPalette.text
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: picker.chosen(modelData.value)
                contentItem: Label {
                    text: segment.modelData.text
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
