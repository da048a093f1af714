import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The folder organizer: the folder, the grouping rules, the plan group by group, the run and the
// outcome. Everything is read from the model; every control calls the model.
Rectangle {
    id: root
    required property FolderOrganizerViewModel model
    objectName: "folderOrganizerView"

    readonly property bool showsPlan: !root.model.isScanning && root.model.hasPlan && root.model.planGroupCount > 0

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    implicitWidth: 720
    implicitHeight: 580
    color: ColorPalette.window

    // One category that takes part or not.
    component CategoryChip: Button {
        id: chip
        property string category
        property string name
        property string symbol
        readonly property bool isOn: root.model.enabledCategories.indexOf(chip.category) >= 0
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        leftPadding: 8
        rightPadding: 8
        topPadding: 5
        bottomPadding: 5
        contentItem: RowLayout {
            spacing: 5
            SymbolImage {
                objectName: "chipSymbol"
                symbol: chip.symbol
                size: 16
                color: chip.isOn ? ColorPalette.accent : ColorPalette.secondaryText
            }
            Label {
                objectName: "chipName"
                Layout.fillWidth: true
                // A pixel or two over its own measure: accented names are drawn a little wider.
                Layout.minimumWidth: Math.ceil(implicitWidth) + 3
                Layout.maximumWidth: Math.ceil(implicitWidth) + 3
                text: chip.name
                font.pointSize: Typography.caption
                font.weight: Font.Medium
                color: chip.isOn ? ColorPalette.accentText : ColorPalette.secondaryText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
            }
        }
        background: Rectangle {
            radius: 7
            color: chip.isOn ? ColorPalette.fill(ColorPalette.accent) : ColorPalette.faded(ColorPalette.text, 0.05)
            border.width: chip.isOn || chip.visualFocus ? 1 : 0
            border.color: chip.visualFocus ? ColorPalette.accent : ColorPalette.faded(ColorPalette.accent, 0.6)
        }
        onClicked: root.model.toggleCategory(chip.category)
    }

    // One target folder of the plan and its first files.
    component GroupCard: Rectangle {
        id: card
        property var group
        implicitHeight: cardColumn.implicitHeight + 16
        radius: 8
        color: ColorPalette.faded(ColorPalette.text, 0.045)
        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item {
                    Layout.preferredWidth: 22
                    Layout.preferredHeight: 16
                    IconImage {
                        anchors.centerIn: parent
                        source: "image://symbol/" + card.group.symbolName
                        sourceSize.width: 15
                        sourceSize.height: 15
                        color: ColorPalette.accent
                    }
                }
                Label {
                    objectName: "groupFolderName"
                    Layout.fillWidth: true
                    text: card.group.folderName + "/"
                    font.pointSize: Typography.body
                    font.weight: Font.DemiBold
                    color: ColorPalette.text
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignLeft
                }
                Rectangle {
                    implicitWidth: countLabel.implicitWidth + 14
                    implicitHeight: countLabel.implicitHeight + 4
                    radius: height / 2
                    color: ColorPalette.fill(ColorPalette.accent)
                    Label {
                        id: countLabel
                        objectName: "groupItemCount"
                        anchors.centerIn: parent
                        text: card.group.itemCount
                        font.pointSize: Typography.caption
                        font.weight: Font.Bold
                        color: ColorPalette.accentText
                    }
                }
                TextMetrics {
                    id: sizeColumn
                    text: "999.9 MB"
                    font: totalSize.font
                }
                Label {
                    id: totalSize
                    objectName: "groupTotalSize"
                    // One column down the cards, wide enough for a size such as "999.9 MB".
                    Layout.preferredWidth: Math.max(implicitWidth, sizeColumn.advanceWidth)
                    text: card.group.totalBytesText
                    font.pointSize: Typography.caption
                    color: ColorPalette.secondaryText
                    horizontalAlignment: Text.AlignRight
                }
            }
            Label {
                objectName: "groupFileLine"
                Layout.fillWidth: true
                Layout.leftMargin: root.model.isRTL ? 0 : 30
                Layout.rightMargin: root.model.isRTL ? 30 : 0
                text: card.group.fileLine
                font.pointSize: Typography.caption
                color: ColorPalette.secondaryText
                // The names and the count of the others, all of them.
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 14

        // Header.
        RowLayout {
            objectName: "headerRow"
            Layout.fillWidth: true
            spacing: 12
            Canvas {
                objectName: "organizerTile"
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
                    gradient.addColorStop(0, "#ff9500");
                    gradient.addColorStop(1, "#ff2d55");
                    context.fillStyle = gradient;
                    context.beginPath();
                    context.roundedRect(0, 0, width, height, 10, 10);
                    context.fill();
                }
                IconImage {
                    anchors.centerIn: parent
                    source: "image://symbol/sparkles.rectangle.stack.fill"
                    sourceSize.width: 17
                    sourceSize.height: 17
                    color: "white"
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "titleLabel"
                    Layout.fillWidth: true
                    text: root.model.t("organize.window.title")
                    font.pointSize: Typography.headline
                    font.weight: Font.DemiBold
                    color: ColorPalette.text
                    horizontalAlignment: Text.AlignLeft
                }
                Label {
                    objectName: "pathLabel"
                    Layout.fillWidth: true
                    // A path reads left to right in every language.
                    text: "\u202A" + root.model.directoryPath + "\u202C"
                    font.pointSize: Typography.caption
                    color: ColorPalette.secondaryText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignLeft
                }
            }
            ControlButton {
                objectName: "chooseFolderButton"
                controlSize: "small"
                text: root.model.t("organize.action.choose_folder")
                icon.source: "image://symbol/folder"
                onClicked: root.model.chooseDifferentFolder()
            }
        }

        // Rules.
        Rectangle {
            objectName: "optionsCard"
            Layout.fillWidth: true
            implicitHeight: options.implicitHeight + 24
            radius: 10
            color: ColorPalette.faded(ColorPalette.text, 0.05)
            ColumnLayout {
                id: options
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        text: root.model.t("organize.mode.label")
                        font.pointSize: Typography.body
                        font.weight: Font.Medium
                        color: ColorPalette.text
                    }
                    Item { Layout.fillWidth: true }
                    ComboBox {
                        objectName: "modePicker"
                        Layout.preferredWidth: 310
                        Layout.preferredHeight: 28
                        font.pointSize: Typography.caption
                        model: [root.model.t("organize.mode.by_type"), root.model.t("organize.mode.by_extension"),
                                root.model.t("organize.mode.by_date")]
                        currentIndex: root.model.modeIndex
                        onActivated: (index) => { root.model.modeIndex = index; }
                    }
                }
                CheckBox {
                    objectName: "screenshotsToggle"
                    visible: root.model.modeIndex === 0
                    Layout.fillWidth: true
                    text: root.model.t("organize.toggle.separate_screenshots")
                    font.pointSize: Typography.caption
                    padding: 2
                    indicator.width: 16
                    indicator.height: 16
                    indicator.implicitWidth: 16
                    indicator.implicitHeight: 16
                    checked: root.model.separateScreenshots
                    Keys.onReturnPressed: { toggle(); toggled(); }
                    onToggled: root.model.separateScreenshots = checked
                }
                // Each chip as wide as its name, as many to a line as fit: the rules take few
                // lines and leave the plan its room in a small window.
                Flow {
                    id: chips
                    objectName: "categoryChips"
                    visible: root.model.modeIndex === 0
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        model: root.model.categories
                        CategoryChip {
                            id: categoryChip
                            required property var modelData
                            objectName: "chip_" + categoryChip.modelData.category
                            width: Math.min(implicitWidth, chips.width)
                            visible: categoryChip.modelData.category !== "screenshots" || root.model.separateScreenshots
                            category: categoryChip.modelData.category
                            name: categoryChip.modelData.name
                            symbol: categoryChip.modelData.symbol
                        }
                    }
                }
            }
        }

        // The plan.
        // At least the summary and a group's first rows, at the window's minimum size too.
        Item {
            objectName: "planPreview"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 120

            BusyIndicator {
                objectName: "scanSpinner"
                anchors.centerIn: parent
                visible: root.model.isScanning
                running: visible
            }

            ColumnLayout {
                objectName: "planList"
                anchors.fill: parent
                visible: root.showsPlan
                spacing: 8
                Label {
                    objectName: "summaryLabel"
                    Layout.fillWidth: true
                    text: root.model.t("organize.summary_text", [root.model.planFileCount, root.model.planGroupCount,
                                                                 root.model.planTotalBytesText])
                    font.pointSize: Typography.caption
                    color: ColorPalette.secondaryText
                    horizontalAlignment: Text.AlignLeft
                }
                ListView {
                    objectName: "groupList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 8
                    model: root.model.planGroups
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    delegate: GroupCard {
                        required property var modelData
                        objectName: "groupCard_" + modelData.id
                        width: ListView.view.width
                        group: modelData
                    }
                }
            }

            ColumnLayout {
                objectName: "emptyNotice"
                anchors.centerIn: parent
                width: parent.width
                visible: !root.model.isScanning && !root.showsPlan
                spacing: 10
                IconImage {
                    Layout.alignment: Qt.AlignHCenter
                    source: "image://symbol/checkmark.seal.fill"
                    sourceSize.width: 34
                    sourceSize.height: 34
                    color: ColorPalette.success
                }
                Label {
                    Layout.fillWidth: true
                    text: root.model.t("organize.empty_notice")
                    font.pointSize: Typography.body
                    color: ColorPalette.secondaryText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }

        // Footer.
        RowLayout {
            objectName: "footer"
            Layout.fillWidth: true
            ControlButton {
                objectName: "revealButton"
                controlSize: "small"
                text: root.model.t("media.action.reveal")
                icon.source: "image://symbol/folder"
                onClicked: root.model.revealDirectory()
            }
            Item { Layout.fillWidth: true }
            ControlButton {
                objectName: "runButton"
                text: root.model.t("organize.action.run", [root.model.planFileCount])
                icon.source: "image://symbol/sparkles"
                kind: "prominent"
                enabled: root.model.canRun
                onClicked: root.model.executeOrganize()
            }
        }

        // The outcome.
        Rectangle {
            objectName: "resultBanner"
            visible: root.model.resultMessage.length > 0
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + 16
            radius: 8
            color: ColorPalette.fill(root.model.resultIsError ? ColorPalette.danger : ColorPalette.success)
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 8
                IconImage {
                    source: root.model.resultIsError ? "image://symbol/exclamationmark.triangle.fill"
                                                     : "image://symbol/checkmark.seal.fill"
                    sourceSize.width: 14
                    sourceSize.height: 14
                    color: root.model.resultIsError ? ColorPalette.danger : ColorPalette.success
                }
                Label {
                    objectName: "resultText"
                    Layout.fillWidth: true
                    text: root.model.resultMessage
                    font.pointSize: Typography.caption
                    font.weight: Font.DemiBold
                    color: ColorPalette.text
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                ControlButton {
                    objectName: "undoButton"
                    controlSize: "mini"
                    visible: !root.model.resultIsError && root.model.hasLastRecord
                    text: root.model.t("action.undo")
                    symbol: "arrow.uturn.backward"
                    onClicked: root.model.undoLastOrganize()
                }
            }
        }
    }
}
