import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts

// A symbol of the icon table by its name, tinted, in a square of the given size.
IconImage {
    id: symbol
    property string symbolName
    property int size: 14

    source: symbol.symbolName.length > 0 ? "image://symbol/" + symbol.symbolName : ""
    sourceSize: Qt.size(symbol.size, symbol.size)
    Layout.preferredWidth: symbol.size
    Layout.preferredHeight: symbol.size
    fillMode: Image.PreserveAspectFit
}
