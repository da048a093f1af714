import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// A small status capsule: its text (and an optional symbol) in the tint, on the tint made faint.
// The text is the item named after the capsule with "Text" after it. The tint is one of the
// palette's text colours, which stay readable on their own faint fill; the text is never smaller
// than a caption.
Rectangle {
    id: capsule
    property string text
    property string symbol
    property color tint: ColorPalette.secondaryText
    property real fillOpacity: ColorPalette.tintOpacity
    // In points.
    property real textSize: Typography.caption
    property int textWeight: Font.DemiBold
    property int horizontalPadding: 8
    property int verticalPadding: 2
    property int spacing: 3
    readonly property alias label: label

    implicitWidth: content.implicitWidth + 2 * capsule.horizontalPadding
    implicitHeight: content.implicitHeight + 2 * capsule.verticalPadding
    radius: height / 2
    color: Qt.rgba(capsule.tint.r, capsule.tint.g, capsule.tint.b, capsule.fillOpacity)

    RowLayout {
        id: content
        anchors.centerIn: parent
        spacing: capsule.spacing
        SymbolImage {
            visible: capsule.symbol.length > 0
            symbol: capsule.symbol
            size: label.fontInfo.pixelSize
            color: capsule.tint
        }
        Label {
            id: label
            objectName: capsule.objectName + "Text"
            text: capsule.text
            font.pointSize: Math.max(capsule.textSize, Typography.caption)
            font.weight: capsule.textWeight
            color: capsule.tint
        }
    }
}
