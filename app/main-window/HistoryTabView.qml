import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The history tab: one row per recorded operation, newest first, with its first items, the
// undone mark and, for what can be undone, an Undo button. Clear empties the whole history.
Item {
    id: root
    required property DashboardViewModel model
    objectName: "historyTab"

    readonly property var records: root.model.historyRows

    // Every text through the model; reading isRTL ties the binding to a language switch.
    function tr(key, args) {
        root.model.isRTL;
        return root.model.t(key, args ?? []);
    }

    implicitWidth: 605
    implicitHeight: 560

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4
                StyledText {
                    objectName: "historyTitle"
                    Layout.fillWidth: true
                    text: root.tr("history.title")
                    textStyle: "title2"
                    bold: true
                }
                StyledText {
                    Layout.fillWidth: true
                    text: root.tr("history.subtitle")
                    textStyle: "callout"
                    secondary: true
                }
            }
            ControlButton {
                objectName: "clearHistoryButton"
                Layout.alignment: Qt.AlignTop
                visible: root.records.length > 0
                text: root.tr("action.clear_history")
                destructive: true
                onClicked: root.model.clearHistory()
            }
        }

        ColumnLayout {
            objectName: "historyEmpty"
            visible: root.records.length === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10
            Item { Layout.fillHeight: true }
            SymbolImage {
                Layout.alignment: Qt.AlignHCenter
                symbol: "clock.arrow.circlepath"
                size: 36
                color: ColorPalette.secondaryText
            }
            StyledText {
                Layout.fillWidth: true
                text: root.tr("history.empty")
                textStyle: "callout"
                secondary: true
                horizontalAlignment: Text.AlignHCenter
            }
            Item { Layout.fillHeight: true }
        }

        Rectangle {
            visible: root.records.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 10
            color: ColorPalette.card
            border.width: 1
            border.color: ColorPalette.border
            clip: true

            ListView {
                id: list
                objectName: "historyList"
                // Inside the frame's border and clear of its rounded corners: the rows are
                // square and would paint over both.
                anchors.fill: parent
                anchors.margins: 1
                topMargin: 4
                bottomMargin: 4
                clip: true
                model: root.records
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                // The rows' buttons take Tab in reading order; the list itself takes none.
                activeFocusOnTab: false
                keyNavigationEnabled: false

                delegate: Rectangle {
                    id: recordRow
                    required property var modelData
                    required property int index
                    objectName: "historyRow" + recordRow.index
                    width: ListView.view.width
                    implicitHeight: rowContent.implicitHeight + 12 + 12
                    color: recordRow.index % 2 === 1 ? ColorPalette.sunken : ColorPalette.card

                    RowLayout {
                        id: rowContent
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        anchors.topMargin: 12
                        spacing: 12

                        Item {
                            Layout.preferredWidth: 26
                            Layout.preferredHeight: 18
                            Layout.alignment: Qt.AlignTop
                            SymbolImage {
                                objectName: "historyIcon" + recordRow.index
                                anchors.horizontalCenter: parent.horizontalCenter
                                symbol: recordRow.modelData.symbolName
                                size: 16
                                color: ColorPalette[recordRow.modelData.tintRole]
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            spacing: 4
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                StyledText {
                                    objectName: "historyRowTitle" + recordRow.index
                                    text: root.tr(recordRow.modelData.titleKey)
                                    textStyle: "subheadline"
                                    semibold: true
                                    Layout.maximumWidth: implicitWidth
                                    Layout.fillWidth: true
                                }
                                Capsule {
                                    objectName: "undoneBadge" + recordRow.index
                                    visible: recordRow.modelData.isUndone
                                    text: root.tr("history.status.undone")
                                    tint: ColorPalette.secondaryText
                                    fillOpacity: 0.18
                                    horizontalPadding: 6
                                }
                                Item { Layout.fillWidth: true }
                                StyledText {
                                    objectName: "historyDate" + recordRow.index
                                    text: recordRow.modelData.dateText
                                    textStyle: "caption2"
                                    secondary: true
                                    singleLine: true
                                    elide: Text.ElideNone
                                }
                            }
                            Repeater {
                                objectName: "historyItems" + recordRow.index
                                model: recordRow.modelData.items
                                delegate: ColumnLayout {
                                    id: itemBlock
                                    required property var modelData
                                    required property int index
                                    objectName: "historyItem" + recordRow.index + "_" + itemBlock.index
                                    Layout.fillWidth: true
                                    spacing: 1
                                    StyledText {
                                        Layout.fillWidth: true
                                        text: itemBlock.modelData.fileName
                                        textStyle: "callout"
                                    }
                                    // Source and destination each elided in their own middle, the
                                    // arrow between them always shown.
                                    RowLayout {
                                        objectName: "historyItemPath" + recordRow.index + "_" + itemBlock.index
                                        readonly property string text: itemBlock.modelData.pathLine
                                        readonly property bool hasSource: itemBlock.modelData.sourcePath.length > 0
                                        Layout.fillWidth: true
                                        spacing: 4
                                        StyledText {
                                            objectName: "historyItemSource" + recordRow.index + "_" + itemBlock.index
                                            visible: parent.hasSource
                                            Layout.fillWidth: true
                                            Layout.maximumWidth: implicitWidth
                                            Layout.minimumWidth: Math.min(implicitWidth, 48)
                                            text: itemBlock.modelData.sourcePath
                                            textStyle: "caption2"
                                            secondary: true
                                            singleLine: true
                                        }
                                        StyledText {
                                            objectName: "historyItemArrow" + recordRow.index + "_" + itemBlock.index
                                            visible: parent.hasSource
                                            text: LayoutMirroring.enabled ? "\u2190" : "\u2192"
                                            textStyle: "caption2"
                                            secondary: true
                                            singleLine: true
                                            elide: Text.ElideNone
                                        }
                                        StyledText {
                                            objectName: "historyItemDestination" + recordRow.index + "_" + itemBlock.index
                                            Layout.fillWidth: true
                                            Layout.maximumWidth: implicitWidth
                                            Layout.minimumWidth: Math.min(implicitWidth, 48)
                                            text: itemBlock.modelData.destinationPath
                                            textStyle: "caption2"
                                            secondary: true
                                            singleLine: true
                                        }
                                        Item { Layout.fillWidth: true }
                                    }
                                    StyledText {
                                        objectName: "renamedNote" + recordRow.index + "_" + itemBlock.index
                                        visible: itemBlock.modelData.wasRenamedForConflict
                                        Layout.fillWidth: true
                                        text: root.tr("history.renamed_note")
                                        textStyle: "caption2"
                                        color: ColorPalette.warning
                                    }
                                }
                            }
                            StyledText {
                                objectName: "historyRemainder" + recordRow.index
                                visible: recordRow.modelData.remainderText.length > 0
                                text: recordRow.modelData.remainderText
                                textStyle: "caption2"
                                secondary: true
                            }
                        }
                        ControlButton {
                            objectName: "undoButton" + recordRow.index
                            Layout.alignment: Qt.AlignTop
                            visible: recordRow.modelData.canUndo
                            text: root.tr("action.undo")
                            symbol: "arrow.uturn.backward"
                            controlSize: "small"
                            onClicked: root.model.undoHistoryRow(recordRow.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
