import QtQuick
import Quorvex

// The picture of a listed image: its thumbnail, else the file's icon, filling a square with
// rounded corners.
Rectangle {
    id: frame
    required property MediaToolsViewModel model
    property string path
    property int side: 34
    property real borderOpacity: 0

    implicitWidth: side
    implicitHeight: side
    color: "transparent"
    clip: true

    Image {
        objectName: "thumbnailImage"
        anchors.fill: parent
        // The map names the newest thumbnail, so a new one shows as soon as it arrives.
        source: frame.model.thumbnailsByPath[frame.path] || frame.model.thumbnail(frame.path)
        sourceSize.width: frame.side * 2
        sourceSize.height: frame.side * 2
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        smooth: true
    }
    Rectangle {
        anchors.fill: parent
        radius: frame.radius
        color: "transparent"
        border.width: frame.borderOpacity > 0 ? 1 : 0
        border.color: ColorPalette.faded(ColorPalette.text, frame.borderOpacity)
    }
}
