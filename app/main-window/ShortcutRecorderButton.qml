import QtQuick
import QtQuick.Controls
import Quorvex.MainWindow 1.0

// Shows a shortcut; a click records the next key combination, a second click or Escape cancels.
// The new shortcut goes to `updated`; what shows is whatever `shortcut` the owner gives back.
Button {
    id: button
    // A map of "displayString" and the rest of the shortcut.
    required property var shortcut
    required property string promptText
    readonly property bool isRecording: recorder.isRecording
    signal updated(int keyCode, int modifiers, string keyCharacter)

    ShortcutRecorderState {
        id: recorder
        onCaptured: (keyCode, modifiers, keyCharacter) => button.updated(keyCode, modifiers, keyCharacter)
    }

    // "&" would mark a mnemonic.
    text: (recorder.isRecording ? button.promptText : button.shortcut.displayString).replace(/&/g, "&&")
    font.pixelSize: 12
    font.weight: Font.DemiBold
    font.family: "monospace"
    topPadding: 4
    bottomPadding: 4
    horizontalPadding: 10
    implicitWidth: Math.max(112, implicitContentWidth + leftPadding + rightPadding)
    palette.buttonText: recorder.isRecording ? "#ffffff" : "#1d1d1f"
    background: Rectangle {
        implicitHeight: 24
        radius: 5
        color: recorder.isRecording ? (button.down ? "#d67d00" : "#ff9500")
                                    : (button.down ? Qt.rgba(0, 0, 0, 0.12) : "#ffffff")
        border.width: button.visualFocus ? 2 : 1
        border.color: button.visualFocus ? "#007aff" : Qt.rgba(0, 0, 0, 0.16)
    }

    onClicked: {
        if (recorder.isRecording) recorder.stopRecording();
        else recorder.beginRecording();
    }
    // No recording outlives the button on screen.
    onVisibleChanged: if (!visible) recorder.stopRecording()
    Component.onDestruction: recorder.stopRecording()
}
