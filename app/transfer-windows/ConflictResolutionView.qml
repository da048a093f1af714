import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The conflict dialog: what clashes, the two sides compared, apply-to-all, and the decisions.
// Return answers the first button of the first row, Escape cancels the transfer.
Rectangle {
    id: root
    required property QtObject model
    objectName: "conflictResolutionView"

    readonly property var prompt: root.model.prompt
    readonly property bool bothDirectories: root.prompt.areBothDirectories
    readonly property string hint: root.prompt.comparisonHint
    readonly property string defaultDecision: root.bothDirectories ? "mergeFolders" : "replaceWithTrash"
    readonly property color secondaryText: "#6e6e73"
    readonly property color tertiaryText: "#a1a1a6"
    readonly property color primaryText: "#1d1d1f"
    readonly property color blue: "#007aff"
    readonly property color orange: "#ff9500"
    readonly property color green: "#34c759"

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    implicitWidth: 560
    implicitHeight: content.implicitHeight + 40
    color: "#f4f4f6"

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.model.choose(root.defaultDecision)
    }
    Shortcut {
        sequence: "Escape"
        onActivated: root.model.choose("cancelTransfer")
    }

    component DecisionButton: Button {
        property string decision
        font.pixelSize: 12
        background.implicitHeight: 28
        background.implicitWidth: 0
        palette.dark: "#007aff"
        Keys.onSpacePressed: clicked()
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
        color: Qt.rgba(0, 0, 0, 0.05)
        border.width: 1
        border.color: Qt.rgba(roleColor.r, roleColor.g, roleColor.b, 0.22)

        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Label {
                    objectName: card.objectName + "Role"
                    text: card.roleText
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: card.roleColor
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    objectName: card.objectName + "Badge"
                    visible: card.badgeText.length > 0
                    implicitWidth: badgeLabel.implicitWidth + 12
                    implicitHeight: badgeLabel.implicitHeight + 4
                    radius: height / 2
                    color: Qt.rgba(card.badgeColor.r, card.badgeColor.g, card.badgeColor.b, 0.16)
                    Label {
                        id: badgeLabel
                        anchors.centerIn: parent
                        text: card.badgeText
                        font.pixelSize: 9
                        font.weight: Font.DemiBold
                        color: card.badgeColor
                    }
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
                    sourceSize: Qt.size(88, 88)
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
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: root.primaryText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                    Label {
                        Layout.fillWidth: true
                        text: card.meta.parentFolderName
                        font.pixelSize: 9
                        color: root.secondaryText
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
                        font.pixelSize: 10
                        font.weight: card.meta.isDirectory ? Font.Normal : Font.Medium
                        color: root.secondaryText
                        horizontalAlignment: Text.AlignLeft
                    }
                    Label {
                        objectName: card.objectName + "Date"
                        Layout.fillWidth: true
                        visible: card.meta.modificationDate !== undefined
                        text: card.meta.modificationDateText
                        font.pixelSize: 9
                        color: root.tertiaryText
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
                property color from: root.bothDirectories ? "#007aff" : "#ff9500"
                property color to: root.bothDirectories ? "#5856d6" : "#ff2d55"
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
                    sourceSize: Qt.size(19, 19)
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
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: root.primaryText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                Label {
                    objectName: "conflictSubtitle"
                    Layout.fillWidth: true
                    text: root.model.t("conflict.dialog.subtitle", [root.prompt.source.fileName,
                                                                    root.prompt.destination.parentFolderName])
                    font.pixelSize: 12
                    color: root.secondaryText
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
                roleColor: root.blue
                image: root.model.sourcePreviewUrl
                badgeText: root.hint === "sourceNewer" ? root.model.t("conflict.badge.newer")
                           : root.hint === "destinationNewer" ? root.model.t("conflict.badge.older")
                           : root.hint === "sameTimestampDifferentSize"
                             && root.prompt.source.fileSize > root.prompt.destination.fileSize ? root.model.t("conflict.badge.larger")
                           : ""
                badgeColor: root.hint === "sourceNewer" ? root.green : root.hint === "destinationNewer" ? root.secondaryText : root.blue
            }
            IconImage {
                source: "image://symbol/arrow.right"
                sourceSize: Qt.size(14, 14)
                color: root.tertiaryText
                // The arrow points from the incoming card to the existing one in either direction.
                mirror: root.model.isRTL
            }
            ItemCard {
                objectName: "destinationCard"
                meta: root.prompt.destination
                roleText: root.model.t("conflict.card.destination")
                roleColor: root.orange
                image: root.model.destinationPreviewUrl
                badgeText: root.hint === "sourceNewer" ? root.model.t("conflict.badge.older")
                           : root.hint === "destinationNewer" ? root.model.t("conflict.badge.newer")
                           : root.hint === "sameTimestampDifferentSize"
                             && root.prompt.destination.fileSize > root.prompt.source.fileSize ? root.model.t("conflict.badge.larger")
                           : ""
                badgeColor: root.hint === "sourceNewer" ? root.secondaryText : root.hint === "destinationNewer" ? root.green : root.orange
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Qt.rgba(0, 0, 0, 0.12) }

        // Apply to all.
        RowLayout {
            Layout.fillWidth: true
            CheckBox {
                objectName: "applyToAllToggle"
                text: root.model.t("conflict.apply_to_all")
                font.pixelSize: 12
                padding: 2
                indicator.width: 16
                indicator.height: 16
                indicator.implicitWidth: 16
                indicator.implicitHeight: 16
                checked: root.model.applyToAll
                onToggled: root.model.applyToAll = checked
            }
            Item { Layout.fillWidth: true }
            RowLayout {
                objectName: "comparisonLabel"
                visible: root.hint === "sameTimestampAndSize" || root.hint === "sameTimestampDifferentSize"
                spacing: 4
                IconImage {
                    source: root.hint === "sameTimestampAndSize" ? "image://symbol/equal.circle.fill"
                                                                 : "image://symbol/exclamationmark.circle.fill"
                    sourceSize: Qt.size(12, 12)
                    color: comparisonText.color
                }
                Label {
                    id: comparisonText
                    objectName: "comparisonText"
                    text: root.hint === "sameTimestampAndSize" ? root.model.t("conflict.badge.same")
                          : root.hint === "sameTimestampDifferentSize" ? root.model.t("conflict.badge.diff_size") : ""
                    font.pixelSize: 10
                    color: root.hint === "sameTimestampDifferentSize" ? root.orange : root.secondaryText
                }
            }
        }

        // Decisions.
        ColumnLayout {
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
                    Layout.preferredHeight: 32
                    highlighted: true
                    focus: true
                    decision: root.defaultDecision
                    text: root.model.t(root.bothDirectories ? "conflict.action.merge" : "conflict.action.replace")
                    icon.source: root.bothDirectories ? "image://symbol/folder.badge.plus"
                                                      : "image://symbol/arrow.triangle.2.circlepath"
                    icon.color: "white"
                    icon.width: 14
                    icon.height: 14
                }
                DecisionButton {
                    objectName: "secondDecisionButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 32
                    decision: root.bothDirectories ? "replaceWithTrash" : "replaceIfNewer"
                    text: root.model.t(root.bothDirectories ? "conflict.action.replace" : "conflict.action.replace_newer")
                    icon.source: root.bothDirectories ? "image://symbol/arrow.triangle.2.circlepath"
                                                      : "image://symbol/clock.arrow.circlepath"
                    icon.width: 14
                    icon.height: 14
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
                    icon.width: 12
                    icon.height: 12
                }
                DecisionButton {
                    objectName: "skipButton"
                    decision: "skip"
                    text: root.model.t("conflict.action.skip")
                    icon.source: "image://symbol/forward.fill"
                    icon.width: 12
                    icon.height: 12
                }
                Item { Layout.fillWidth: true }
                DecisionButton {
                    objectName: "cancelButton"
                    decision: "cancelTransfer"
                    text: root.model.t("conflict.action.cancel")
                    palette.buttonText: "#d70015"
                }
            }
        }
    }

    Component.onCompleted: defaultButton.forceActiveFocus()
}
