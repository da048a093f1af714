import QtQuick
import Quorvex

// A tool window's content: the tool's own view, built anew for each model the window is given,
// so the window itself (its size and place) stays.
Item {
    id: root
    required property ToolPanelContent model
    objectName: "toolPanel"
    // A panel without a fixed height takes the tool view's; a view that needs more than the
    // panel's width (a language's long hint) widens it.
    implicitWidth: root.shown !== null ? root.shown.implicitWidth : 0
    implicitHeight: root.shown !== null ? root.shown.implicitHeight : 0

    property Item shown: null
    // The tool's view reads from the right: the window's frame opens at its right edge.
    readonly property bool readsRightToLeft: root.shown !== null && root.shown.LayoutMirroring.enabled

    function reload() {
        if (root.shown !== null) {
            // Destroyed later: hidden at once so the two views never show together.
            root.shown.visible = false;
            root.shown.destroy();
            root.shown = null;
        }
        if (root.model.viewModel === null)
            return;
        const component = Qt.createComponent(root.model.view);
        if (component.status !== Component.Ready) {
            console.error("cannot load " + root.model.view + ": " + component.errorString());
            return;
        }
        const item = component.createObject(root, { "model": root.model.viewModel }) as Item;
        if (item === null)
            return;
        item.anchors.fill = root;
        root.shown = item;
    }

    Component.onCompleted: reload()

    Connections {
        target: root.model
        function onContentChanged() { root.reload(); }
    }
}
