import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// A file name on one line. When it does not fit it gives way in what it shares with the names
// shown beside it, before and after its distinct part (`distinctStart` to `distinctEnd`), so
// names that differ only inside still read apart.
Label {
    id: label
    property string name
    property int distinctStart: 0
    property int distinctEnd: label.name.length

    readonly property real room: label.width - label.leftPadding - label.rightPadding
    readonly property bool fits: whole.advanceWidth <= label.room + 0.5
    // The room left beside the distinct part, shared by its two sides by their widths.
    readonly property real sideRoom: label.room - distinct.advanceWidth
    readonly property real sidesWidth: Math.max(1, headWhole.advanceWidth + tailWhole.advanceWidth)

    // Asks the room of the whole name, whatever it shows now.
    Layout.preferredWidth: whole.advanceWidth + label.leftPadding + label.rightPadding
    maximumLineCount: 1
    wrapMode: Text.NoWrap
    horizontalAlignment: Text.AlignLeft
    // Too narrow even for the distinct part: the whole name gives way in its middle.
    elide: label.fits || label.sideRoom > 0 ? Text.ElideNone : Text.ElideMiddle
    text: label.fits || label.sideRoom <= 0 ? label.name
        : head.elidedText + distinct.text + tail.elidedText

    TextMetrics { id: whole; font: label.font; text: label.name }
    TextMetrics { id: distinct; font: label.font; text: label.name.substring(label.distinctStart, label.distinctEnd) }
    TextMetrics { id: headWhole; font: label.font; text: label.name.substring(0, label.distinctStart) }
    TextMetrics { id: tailWhole; font: label.font; text: label.name.substring(label.distinctEnd) }
    TextMetrics {
        id: head
        font: label.font
        text: headWhole.text
        elide: Text.ElideMiddle
        elideWidth: label.sideRoom * headWhole.advanceWidth / label.sidesWidth
    }
    TextMetrics {
        id: tail
        font: label.font
        text: tailWhole.text
        elide: Text.ElideMiddle
        elideWidth: label.sideRoom * tailWhole.advanceWidth / label.sidesWidth
    }
}
