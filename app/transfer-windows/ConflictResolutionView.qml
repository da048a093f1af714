import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The conflict dialog: what clashes, the two sides compared, apply-to-all, and the decisions.
// Return answers the first button of the first row, Escape cancels the transfer.
Rectangle {
    id: root
    required property ConflictPromptViewModel model
    objectName: "conflictResolutionView"

    readonly property var prompt: root.model.prompt // qmllint disable type
    readonly property bool bothDirectories: root.prompt.areBothDirectories
    readonly property string hint: root.prompt.comparisonHint
    readonly property string defaultDecision: root.bothDirectories ? "mergeFolders" : "replaceWithTrash"

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    // Wide enough for the decision buttons in every language.
    implicitWidth: Math.max(560, decisions.implicitWidth + 2 * content.anchors.margins)
    implicitHeight: content.implicitHeight + 40
    color: ColorPalette.window

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.model.choose(root.defaultDecision)
    }
    Shortcut {
        sequence: "Escape"
        onActivated: root.model.choose("cancelTransfer")
    }

    // The shared button of every window, answering with its decision.
    component DecisionButton: ControlButton {
        property string decision
        onClicked: root.model.choose(decision)
    }

    // One side of the clash.
    component ItemCard: Rectangle {
        id: card
        property var meta
        property string roleText
        property color roleColor
        property string image
        property string badgeText
        property color badgeColor
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: cardColumn.implicitHeight + 24
        radius: 12
        color: ColorPalette.faded(ColorPalette.text, 0.05)
        border.width: 1
        border.color: ColorPalette.faded(roleColor, 0.22)

        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            // The badge goes under the role where a language's words leave it no room beside it.
            Flow {
                id: roleRow
                Layout.fillWidth: true
                spacing: 6
                Label {
                    width: Math.min(implicitWidth, roleRow.width)
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignLeft
                    objectName: card.objectName + "Role"
                    text: card.roleText
                    font.pointSize: Typography.caption
                    font.weight: Font.DemiBold
                    color: card.roleColor
                }
                Capsule {
                    objectName: card.objectName + "Badge"
                    visible: card.badgeText.length > 0
                    horizontalPadding: 6
                    text: card.badgeText
                    tint: card.badgeColor
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Image {
                    objectName: card.objectName + "Preview"
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    source: card.image
                    sourceSize.width: 88
                    sourceSize.height: 88
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Label {
                        objectName: card.objectName + "Name"
                        Layout.fillWidth: true
                        text: card.meta.fileName
                        font.pointSize: Typography.body
                        font.weight: Font.DemiBold
                        color: ColorPalette.text
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                    Label {
                        Layout.fillWidth: true
                        text: card.meta.parentFolderName
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                    Label {
                        objectName: card.objectName + "Size"
                        Layout.fillWidth: true
                        text: !card.meta.isDirectory ? root.model.formatBytes(card.meta.fileSize)
                              : card.meta.childCount !== undefined ? root.model.t("conflict.folder.items_count", [card.meta.childCount])
                              : "—"
                        font.pointSize: Typography.caption
                        font.weight: card.meta.isDirectory ? Font.Normal : Font.Medium
                        color: ColorPalette.secondaryText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    Label {
                        objectName: card.objectName + "Date"
                        Layout.fillWidth: true
                        visible: card.meta.modificationDate !== undefined
                        text: card.meta.modificationDateText
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }
        }
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        // Header.
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Canvas {
                id: tile
                objectName: "conflictTile"
                Layout.preferredWidth: 42
                Layout.preferredHeight: 42
                Layout.alignment: Qt.AlignTop
                property color from: root.bothDirectories ? ColorPalette.accent : ColorPalette.warning
                property color to: root.bothDirectories ? ColorPalette.purple : "#ff2d55"
                property bool mirrored: root.model.isRTL
                onFromChanged: requestPaint()
                onToChanged: requestPaint()
                onPaint: {
                    const context = getContext("2d");
                    context.reset();
                    // From the top leading corner to the bottom trailing one.
                    const gradient = mirrored ? context.createLinearGradient(width, 0, 0, height)
                                              : context.createLinearGradient(0, 0, width, height);
                    gradient.addColorStop(0, from);
                    gradient.addColorStop(1, to);
                    context.fillStyle = gradient;
                    context.beginPath();
                    context.roundedRect(0, 0, width, height, 12, 12);
                    context.fill();
                }
                IconImage {
                    objectName: "conflictTileSymbol"
                    anchors.centerIn: parent
                    property string symbol: root.bothDirectories ? "image://symbol/folder.badge.questionmark"
                                                                 : "image://symbol/doc.on.doc.fill"
                    source: symbol
                    sourceSize.width: 19
                    sourceSize.height: 19
                    color: "white"
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    objectName: "conflictTitle"
                    Layout.fillWidth: true
                    text: root.model.t(root.bothDirectories ? "conflict.dialog.title_folder" : "conflict.dialog.title_file")
                    font.pointSize: Typography.headline
                    font.weight: Font.DemiBold
                    color: ColorPalette.text
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                Label {
                    objectName: "conflictSubtitle"
                    Layout.fillWidth: true
                    text: root.model.t("conflict.dialog.subtitle", [root.prompt.source.fileName,
                                                                    root.prompt.destination.parentFolderName])
                    font.pointSize: Typography.body
                    color: ColorPalette.secondaryText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }

        // The two sides.
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ItemCard {
                objectName: "sourceCard"
                meta: root.prompt.source
                roleText: root.model.t("conflict.card.source")
                roleColor: ColorPalette.accentText
                image: root.model.sourcePreviewUrl
                badgeText: root.hint === "sourceNewer" ? root.model.t("conflict.badge.newer")
                           : root.hint === "destinationNewer" ? root.model.t("conflict.badge.older")
                           : root.hint === "sameTimestampDifferentSize"
                             && root.prompt.source.fileSize > root.prompt.destination.fileSize ? root.model.t("conflict.badge.larger")
                           : ""
                badgeColor: root.hint === "sourceNewer" ? ColorPalette.success
                            : root.hint === "destinationNewer" ? ColorPalette.secondaryText : ColorPalette.accentText
            }
            IconImage {
                objectName: "cardArrow"
                // The arrow points from the incoming card to the existing one in either direction.
                source: "image://symbol/arrow.right" + (root.model.isRTL ? "?rtl" : "")
                sourceSize.width: 14
                sourceSize.height: 14
                color: ColorPalette.secondaryText
            }
            ItemCard {
                objectName: "destinationCard"
                meta: root.prompt.destination
                roleText: root.model.t("conflict.card.destination")
                roleColor: ColorPalette.warning
                image: root.model.destinationPreviewUrl
                badgeText: root.hint === "sourceNewer" ? root.model.t("conflict.badge.older")
                           : root.hint === "destinationNewer" ? root.model.t("conflict.badge.newer")
                           : root.hint === "sameTimestampDifferentSize"
                             && root.prompt.destination.fileSize > root.prompt.source.fileSize ? root.model.t("conflict.badge.larger")
                           : ""
                badgeColor: root.hint === "sourceNewer" ? ColorPalette.secondaryText
                            : root.hint === "destinationNewer" ? ColorPalette.success : ColorPalette.warning
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: ColorPalette.separator }

        // Apply to all.
        RowLayout {
            Layout.fillWidth: true
            // All the room the comparison leaves, so it wraps only when the row is truly too narrow.
            ControlCheckBox {
                objectName: "applyToAllToggle"
                Layout.fillWidth: true
                text: root.model.t("conflict.apply_to_all")
                checked: root.model.applyToAll
                onToggled: root.model.applyToAll = checked
            }
            RowLayout {
                objectName: "comparisonLabel"
                Layout.fillWidth: false
                visible: root.hint === "sameTimestampAndSize" || root.hint === "sameTimestampDifferentSize"
                spacing: 4
                IconImage {
                    source: root.hint === "sameTimestampAndSize" ? "image://symbol/equal.circle.fill"
                                                                 : "image://symbol/exclamationmark.circle.fill"
                    sourceSize.width: Typography.pixels(Typography.caption)
                    sourceSize.height: Typography.pixels(Typography.caption)
                    color: comparisonText.color
                }
                Label {
                    id: comparisonText
                    objectName: "comparisonText"
                    text: root.hint === "sameTimestampAndSize" ? root.model.t("conflict.badge.same")
                          : root.hint === "sameTimestampDifferentSize" ? root.model.t("conflict.badge.diff_size") : ""
                    font.pointSize: Typography.caption
                    color: root.hint === "sameTimestampDifferentSize" ? ColorPalette.warning : ColorPalette.secondaryText
                }
            }
        }

        // Decisions: the large first row shares its width between the two answers that replace
        // or merge; the second row holds the quieter ones, with cancel at the trailing end.
        ColumnLayout {
            id: decisions
            Layout.fillWidth: true
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                DecisionButton {
                    id: defaultButton
                    objectName: "firstDecisionButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    // Equal shares, each as wide as the wider label needs.
                    Layout.minimumWidth: Math.max(defaultButton.implicitWidth, secondDecision.implicitWidth)
                    Layout.preferredHeight: 32
                    kind: "prominent"
                    focus: true
                    decision: root.defaultDecision
                    text: root.model.t(root.bothDirectories ? "conflict.action.merge" : "conflict.action.replace")
                    icon.source: root.bothDirectories ? "image://symbol/folder.badge.plus"
                                                      : "image://symbol/arrow.triangle.2.circlepath"
                }
                DecisionButton {
                    id: secondDecision
                    objectName: "secondDecisionButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    // Equal shares, each as wide as the wider label needs.
                    Layout.minimumWidth: Math.max(defaultButton.implicitWidth, secondDecision.implicitWidth)
                    Layout.preferredHeight: 32
                    decision: root.bothDirectories ? "replaceWithTrash" : "replaceIfNewer"
                    text: root.model.t(root.bothDirectories ? "conflict.action.replace" : "conflict.action.replace_newer")
                    icon.source: root.bothDirectories ? "image://symbol/arrow.triangle.2.circlepath"
                                                      : "image://symbol/clock.arrow.circlepath"
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                DecisionButton {
                    objectName: "keepBothButton"
                    decision: "autoRename"
                    text: root.model.t("conflict.action.keep_both")
                    icon.source: "image://symbol/plus.square.on.square"
                }
                DecisionButton {
                    objectName: "skipButton"
                    decision: "skip"
                    text: root.model.t("conflict.action.skip")
                    symbol: "forward.fill"
                }
                Item { Layout.fillWidth: true }
                DecisionButton {
                    objectName: "cancelButton"
                    decision: "cancelTransfer"
                    destructive: true
                    text: root.model.t("conflict.action.cancel")
                }
            }
        }
    }

    Component.onCompleted: defaultButton.forceActiveFocus()
    // The dialog is reused: each new question starts on its default answer.
    onModelChanged: defaultButton.forceActiveFocus()
}
