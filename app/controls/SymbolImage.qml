import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts

// A symbol of the symbol table by its name ("location.fill"), tinted with `color`, in a square of
// the given size.
IconImage {
    id: image
    property string symbol
    property int size: 14
    // The name under the one the dashboard's tabs use.
    property alias symbolName: image.symbol
    // In a right-to-left view, the theme's right-to-left drawing of a symbol that has one.
    property bool rightToLeft: false

    source: image.symbol.length > 0 ? "image://symbol/" + image.symbol + (image.rightToLeft ? "?rtl" : "") : ""
    sourceSize.width: image.size
    sourceSize.height: image.size
    // A row short of room squeezes its texts, never a symbol.
    Layout.preferredWidth: image.size
    Layout.preferredHeight: image.size
    Layout.minimumWidth: image.size
    Layout.minimumHeight: image.size
    fillMode: Image.PreserveAspectFit
}
