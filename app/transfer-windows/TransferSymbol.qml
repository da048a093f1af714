import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// A symbol of the icon table at caption size, tinted: the transfer windows' small icons.
IconImage {
    id: symbol
    property int size: Typography.pixels(Typography.caption)
    sourceSize.width: symbol.size
    sourceSize.height: symbol.size
    Layout.preferredWidth: symbol.size
    Layout.preferredHeight: symbol.size
    fillMode: Image.PreserveAspectFit
}
