import QtQuick
import QtQuick.Controls
import Quorvex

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
    font.pointSize: Typography.body
    font.weight: Font.DemiBold
    font.family: "monospace"
    topPadding: 4
    bottomPadding: 4
    horizontalPadding: 10
    implicitWidth: Math.max(112, implicitContentWidth + leftPadding + rightPadding)
    palette.buttonText: recorder.isRecording ? ColorPalette.onAccent : ColorPalette.text
    background: Rectangle {
        implicitHeight: 24
        radius: 5
        color: recorder.isRecording ? (button.down ? Qt.darker(ColorPalette.warning, 1.2) : ColorPalette.warning)
                                    : (button.down ? ColorPalette.faded(ColorPalette.text, 0.12) : ColorPalette.card)
        border.width: button.visualFocus ? 2 : 1
        border.color: button.visualFocus ? ColorPalette.accent : ColorPalette.faded(ColorPalette.text, 0.16)
    }

    onClicked: {
        if (recorder.isRecording) recorder.stopRecording();
        else recorder.beginRecording();
    }
    // No recording outlives the button on screen.
    onVisibleChanged: if (!visible) recorder.stopRecording()
    Component.onDestruction: recorder.stopRecording()
}
