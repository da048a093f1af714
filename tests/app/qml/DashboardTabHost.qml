import QtQuick
import Quorvex

// Stands in for the dashboard's detail column: one tab view, given by its address, mirrored with
// the coordinator's language as the dashboard mirrors everything inside it.
Rectangle {
    id: root
    required property QtObject model
    property url tabView
    objectName: "tabHost"
    implicitWidth: 605
    implicitHeight: 560
    color: ColorPalette.window

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    onTabViewChanged: loader.setSource(root.tabView, { "model": root.model })

    Loader {
        id: loader
        objectName: "tabLoader"
        anchors.fill: parent
        // A view that does not load fails the test through the harness.
        onStatusChanged: if (loader.status === Loader.Error) console.error("the tab view did not load: " + root.tabView)
    }
}
