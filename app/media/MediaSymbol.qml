import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts

// A symbol of the icon table ("location.fill"), square, tinted with `color`.
IconImage {
    property string symbol
    property int size: 12
    source: symbol.length > 0 ? "image://symbol/" + symbol : ""
    sourceSize: Qt.size(size, size)
    Layout.preferredWidth: size
    Layout.preferredHeight: size
    fillMode: Image.PreserveAspectFit
}
