import QtQuick
import QtQuick.Controls
import Quorvex

// A text in one of the named text styles, in the primary or secondary colour. Long texts wrap
// unless a single line is asked for. The styles fall on the four sizes of the typography: titles,
// headline, body (callout too) and caption (subheadline and caption-2 too).
Label {
    id: label
    // title2, title3, headline, body, callout, subheadline, caption, caption2
    property string textStyle: "body"
    property bool secondary: false
    property bool semibold: false
    property bool medium: false
    property bool bold: false
    property bool singleLine: false

    readonly property var sizes: ({ "title2": Typography.title, "title3": Typography.title, "headline": Typography.headline,
                                    "body": Typography.body, "callout": Typography.body, "subheadline": Typography.caption,
                                    "caption": Typography.caption, "caption2": Typography.caption })

    font.pointSize: label.sizes[label.textStyle] ?? Typography.body
    font.weight: label.bold ? Font.Bold
               : (label.semibold || label.textStyle === "headline") ? Font.DemiBold
               : label.medium ? Font.Medium : Font.Normal
    color: label.secondary ? ColorPalette.secondaryText : ColorPalette.text
    wrapMode: label.singleLine ? Text.NoWrap : Text.Wrap
    maximumLineCount: label.singleLine ? 1 : 1000
    elide: label.singleLine ? Text.ElideMiddle : Text.ElideNone
    horizontalAlignment: Text.AlignLeft
}
