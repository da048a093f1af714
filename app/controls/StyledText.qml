import QtQuick
import QtQuick.Controls

// A text in one of the named text styles, in the primary or secondary colour. Long texts wrap
// unless a single line is asked for.
Label {
    id: label
    // title2, title3, headline, body, callout, subheadline, caption, caption2
    property string textStyle: "body"
    property bool secondary: false
    property bool semibold: false
    property bool medium: false
    property bool bold: false
    property bool singleLine: false

    readonly property var sizes: ({ "title2": 17, "title3": 15, "headline": 13, "body": 13, "callout": 12,
                                    "subheadline": 11, "caption": 10, "caption2": 10 })

    font.pixelSize: label.sizes[label.textStyle] ?? 13
    font.weight: label.bold ? Font.Bold
               : (label.semibold || label.textStyle === "headline") ? Font.DemiBold
               : label.medium ? Font.Medium : Font.Normal
    color: label.secondary ? "#6e6e73" : "#1d1d1f"
    wrapMode: label.singleLine ? Text.NoWrap : Text.Wrap
    maximumLineCount: label.singleLine ? 1 : 1000
    elide: label.singleLine ? Text.ElideMiddle : Text.ElideNone
    horizontalAlignment: Text.AlignLeft
}
