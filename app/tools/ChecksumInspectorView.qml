import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The checksum inspector of one file: header, then the progress while the digests are computed,
// the failure, or the digests with the verification field and the manifest button. Everything is
// read from the model; every control calls the model.
Rectangle {
    id: root
    required property ChecksumViewModel model
    objectName: "checksumInspectorView"

    readonly property bool showsResult: !root.model.isCalculating && root.model.errorMessage.length === 0
                                        && root.model.hasResult

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    // Wider only where a language's hint for the expected checksum needs it.
    implicitWidth: Math.max(500, verifyField.Layout.minimumWidth + pasteButton.implicitWidth + 8 + 36)
    implicitHeight: content.implicitHeight + 36
    color: ColorPalette.window

    // One digest: its title and copy button, then the digest, selectable.
    component DigestRow: ColumnLayout {
        id: digestRow
        property string title
        property string hash
        property string algorithm
        Layout.fillWidth: true
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: digestRow.algorithm + "Title"
                text: digestRow.title
                font.pointSize: Typography.caption
                font.weight: Font.DemiBold
                color: ColorPalette.secondaryText
            }
            Item { Layout.fillWidth: true }
            ControlButton {
                objectName: digestRow.algorithm + "CopyButton"
                controlSize: "mini"
                text: root.model.t("checksum.action.copy")
                icon.source: "image://symbol/doc.on.doc"
                onClicked: root.model.copyHash(digestRow.hash, digestRow.algorithm)
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: digestText.implicitHeight + 16
            radius: 8
            color: ColorPalette.faded(ColorPalette.text, 0.05)
            TextEdit {
                id: digestText
                objectName: digestRow.algorithm + "Text"
                anchors.fill: parent
                anchors.margins: 8
                text: digestRow.hash
                readOnly: true
                selectByMouse: true
                activeFocusOnTab: false
                wrapMode: TextEdit.WrapAnywhere
                font.family: "DejaVu Sans Mono"
                font.pointSize: Typography.caption
                color: ColorPalette.text
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    // The verdict on a match or mismatch, in its colour.
    component VerdictBadge: Rectangle {
        id: badge
        property color tint
        property string symbol
        property string text
        Layout.fillWidth: true
        implicitHeight: badgeRow.implicitHeight + 12
        radius: 8
        color: ColorPalette.fill(tint)
        RowLayout {
            id: badgeRow
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 6
            IconImage {
                source: badge.symbol
                sourceSize.width: 13
                sourceSize.height: 13
                color: badge.tint
            }
            Label {
                objectName: "verdictText"
                Layout.fillWidth: true
                text: badge.text
                font.pointSize: Typography.caption
                font.weight: Font.DemiBold
                color: badge.tint
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 18
        spacing: 14

        // Header.
        RowLayout {
            objectName: "headerRow"
            Layout.fillWidth: true
            spacing: 12
            Canvas {
                id: tile
                objectName: "checksumTile"
                Layout.preferredWidth: 38
                Layout.preferredHeight: 38
                property bool mirrored: root.model.isRTL
                onMirroredChanged: requestPaint()
                onPaint: {
                    const context = getContext("2d");
                    context.reset();
                    // From the top leading corner to the bottom trailing one.
                    const gradient = mirrored ? context.createLinearGradient(width, 0, 0, height)
                                              : context.createLinearGradient(0, 0, width, height);
                    gradient.addColorStop(0, "#5856d6");
                    gradient.addColorStop(1, ColorPalette.accent);
                    context.fillStyle = gradient;
                    context.beginPath();
                    context.roundedRect(0, 0, width, height, 10, 10);
                    context.fill();
                }
                IconImage {
                    anchors.centerIn: parent
                    source: "image://symbol/checkmark.shield.fill"
                    sourceSize.width: 18
                    sourceSize.height: 18
                    color: "white"
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "fileNameLabel"
                    Layout.fillWidth: true
                    text: root.model.fileName
                    font.pointSize: Typography.headline
                    font.weight: Font.DemiBold
                    color: ColorPalette.text
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignLeft
                }
                RowLayout {
                    spacing: 6
                    Label {
                        objectName: "subtitleLabel"
                        text: root.model.t("checksum.window.title")
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                    }
                    Label {
                        visible: root.model.hasResult
                        text: "•"
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                    }
                    Label {
                        objectName: "fileSizeLabel"
                        visible: root.model.hasResult
                        text: root.model.fileSizeText
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                    }
                }
            }
        }

        // While the digests are computed.
        ColumnLayout {
            objectName: "progressBlock"
            visible: root.model.isCalculating
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8
            ProgressBar {
                objectName: "progressBar"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: root.model.progress
            }
            Label {
                text: root.model.t("checksum.calculating")
                font.pointSize: Typography.caption
                color: ColorPalette.secondaryText
            }
        }

        // A failure of the computation.
        RowLayout {
            objectName: "errorLabel"
            visible: !root.model.isCalculating && root.model.errorMessage.length > 0
            Layout.fillWidth: true
            spacing: 6
            IconImage {
                Layout.alignment: Qt.AlignTop
                source: "image://symbol/exclamationmark.triangle.fill"
                sourceSize.width: 14
                sourceSize.height: 14
                color: ColorPalette.danger
            }
            Label {
                objectName: "errorText"
                Layout.fillWidth: true
                text: root.model.errorMessage
                font.pointSize: Typography.body
                color: ColorPalette.danger
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }

        // The digests, the verification and the manifest.
        ColumnLayout {
            objectName: "resultBlock"
            visible: root.showsResult
            Layout.fillWidth: true
            spacing: 14

            DigestRow {
                objectName: "sha256Row"
                visible: root.model.sha256.length > 0
                title: "SHA-256"
                hash: root.model.sha256
                algorithm: "sha256"
            }
            DigestRow {
                objectName: "md5Row"
                visible: root.model.md5.length > 0
                title: "MD5"
                hash: root.model.md5
                algorithm: "md5"
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: ColorPalette.faded(ColorPalette.text, 0.1)
            }

            ColumnLayout {
                objectName: "verificationSection"
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    TextField {
                        id: verifyField
                        objectName: "verifyField"
                        Layout.fillWidth: true
                        // Never narrower than its hint, which would be cut.
                        Layout.minimumWidth: Math.ceil(verifyHint.advanceWidth) + verifyField.leftPadding
                                             + verifyField.rightPadding + 2
                        TextMetrics {
                            id: verifyHint
                            font.family: interfaceFont.font.family
                            font.pointSize: Typography.caption
                            text: verifyField.placeholderText
                        }
                        placeholderText: root.model.t("checksum.verify.placeholder")
                        placeholderTextColor: ColorPalette.secondaryText
                        text: root.model.expectedHashInput
                        // A digest in the fixed-width face; the placeholder, a sentence of the
                        // language, in the interface's own.
                        font.family: verifyField.text.length > 0 ? "DejaVu Sans Mono" : interfaceFont.font.family
                        font.pointSize: Typography.caption
                        selectByMouse: true
                        horizontalAlignment: Text.AlignLeft
                        onTextEdited: root.model.expectedHashInput = text
                        // The interface's own face, as a text without a family of its own has it.
                        TextMetrics { id: interfaceFont }
                        // The field takes the focus as soon as it is there.
                        onVisibleChanged: if (visible) forceActiveFocus()
                        Component.onCompleted: if (visible) forceActiveFocus()
                    }
                    ControlButton {
                        id: pasteButton
                        objectName: "pasteButton"
                        controlSize: "small"
                        symbolSize: 14
                        icon.source: "image://symbol/doc.on.clipboard"
                        onClicked: root.model.pasteExpectedFromClipboard()
                    }
                }

                RowLayout {
                    objectName: "verdictInvalid"
                    visible: root.model.matchState === "invalidFormat"
                    spacing: 6
                    IconImage {
                        source: "image://symbol/info.circle"
                        sourceSize.width: 12
                        sourceSize.height: 12
                        color: ColorPalette.warning
                    }
                    Label {
                        text: root.model.t("checksum.status.invalid")
                        font.pointSize: Typography.caption
                        color: ColorPalette.warning
                    }
                }
                VerdictBadge {
                    objectName: "verdictMatch"
                    visible: root.model.matchState === "matched"
                    tint: ColorPalette.success
                    symbol: "image://symbol/checkmark.seal.fill"
                    text: root.model.t("checksum.status.match") + " (" + root.model.matchAlgorithmName + ")"
                }
                VerdictBadge {
                    objectName: "verdictMismatch"
                    visible: root.model.matchState === "mismatched"
                    tint: ColorPalette.danger
                    symbol: "image://symbol/xmark.octagon.fill"
                    text: root.model.t("checksum.status.mismatch") + " (" + root.model.matchAlgorithmName + ")"
                }
            }

            RowLayout {
                objectName: "bottomBar"
                Layout.fillWidth: true
                spacing: 10
                ControlButton {
                    objectName: "saveButton"
                    controlSize: "small"
                    // The notice beside it wraps before the button gives up a letter.
                    Layout.minimumWidth: implicitWidth
                    text: root.model.t("checksum.action.save_manifest")
                    icon.source: "image://symbol/doc.badge.plus"
                    onClicked: root.model.saveSHA256Manifest()
                }
                // The notice takes what the button leaves, at the far end, and wraps there: a
                // confirmation or a failure's reason is read whole.
                Label {
                    objectName: "statusNotice"
                    visible: root.model.statusNotice.length > 0
                    Layout.fillWidth: true
                    text: root.model.statusNotice
                    font.pointSize: Typography.caption
                    color: root.model.statusNoticeIsError ? ColorPalette.danger : ColorPalette.success
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignRight
                }
            }
        }
    }
}
