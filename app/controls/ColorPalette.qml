import QtQuick

// The colours the windows share.
QtObject {
    readonly property color accent: "#007aff"
    readonly property color primaryText: "#1d1d1f"
    readonly property color secondaryText: "#6e6e73"
    readonly property color tertiaryText: "#a1a1a6"
    readonly property color red: "#e0382e"
    readonly property color orange: "#e08600"
    readonly property color purple: "#a444d6"
    readonly property color blue: "#007aff"
    readonly property color green: "#28a745"
    readonly property color teal: "#1ea5bb"
    readonly property color window: "#f4f4f6"

    // The colour at that opacity.
    function faded(colour, opacity) {
        return Qt.rgba(colour.r, colour.g, colour.b, opacity);
    }
    // Black at that opacity, for the light panel's fills and borders.
    function primary(opacity) {
        return Qt.rgba(0, 0, 0, opacity);
    }
}
