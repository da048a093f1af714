import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The dashboard's first tab: the product's header, the checklist of what cut and paste needs in
// the file manager, and the staged cut or copy list. Everything comes from the model;
// every button calls it.
Item {
    id: root
    required property DashboardViewModel model
    objectName: "overviewTab"

    readonly property bool isCopy: root.model.isCopySession
    readonly property int stagedCount: root.model.stagedItems.count
    readonly property color modeTint: root.isCopy ? ColorPalette.accentText : ColorPalette.warning

    // Every text through the model; reading isRTL ties the binding to a language switch.
    function tr(key, args) {
        root.model.isRTL;
        return root.model.t(key, args ?? []);
    }

    implicitWidth: 605
    implicitHeight: 560

    // The buttons of a step of the checklist, beside its texts or under them.
    component SetupButtons: ColumnLayout {
        id: setupButtons
        required property SetupRow step
        required property bool shown
        // What the buttons need side by side with the texts, shown or not.
        readonly property real neededWidth: Math.max(setupButtons.step.actionTitle.length > 0 ? firstButton.implicitWidth : 0,
                                                     setupButtons.step.secondaryActionTitle.length > 0 ? secondButton.implicitWidth : 0)
        // Under the texts the buttons lead, beside them they keep to the trailing edge.
        property int alignment: Qt.AlignRight
        readonly property string stepName: setupButtons.shown ? setupButtons.step.objectName : ""
        Layout.fillWidth: false
        visible: setupButtons.shown && (setupButtons.step.actionTitle.length > 0
                                        || setupButtons.step.secondaryActionTitle.length > 0)
        spacing: 6
        ControlButton {
            id: firstButton
            objectName: setupButtons.stepName.length > 0 ? setupButtons.stepName + "Button" : ""
            Layout.alignment: setupButtons.alignment
            visible: setupButtons.step.actionTitle.length > 0
            text: setupButtons.step.actionTitle
            kind: "prominent"
            controlSize: "small"
            onClicked: setupButtons.step.action()
        }
        ControlButton {
            id: secondButton
            objectName: setupButtons.stepName.length > 0 ? setupButtons.stepName + "SecondaryButton" : ""
            Layout.alignment: setupButtons.alignment
            visible: setupButtons.step.secondaryActionTitle.length > 0
            text: setupButtons.step.secondaryActionTitle
            controlSize: "mini"
            onClicked: setupButtons.step.secondaryAction()
        }
    }

    // One step of the checklist: state, texts and the buttons that fix it.
    component SetupRow: RowLayout {
        id: setupRow
        property string symbol
        property string title
        property string detail
        property bool isReady
        // Nothing the user can do here would make it ready: no buttons, a grey status.
        property bool isUnavailable: false
        property string actionTitle
        property string secondaryActionTitle
        readonly property color tint: setupRow.isUnavailable ? ColorPalette.secondaryText : setupRow.isReady ? ColorPalette.success : ColorPalette.warning
        signal action()
        signal secondaryAction()

        // Buttons that would take more than two fifths of the row go under the texts, so a
        // long label never squeezes the title into broken words.
        readonly property bool stacked: besideButtons.neededWidth > (setupRow.width - 44) * 0.4

        Layout.fillWidth: true
        spacing: 14

        Item {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 22
            Layout.alignment: Qt.AlignTop
            SymbolImage {
                objectName: setupRow.objectName + "Symbol"
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: setupRow.symbol
                size: 20
                color: setupRow.tint
            }
        }
        // The texts take what the symbol and the buttons leave, wrapping as they must; their
        // one-line width would push the buttons past the card's edge.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.alignment: Qt.AlignTop
            spacing: 4
            // The pill follows the title on its line; a title too long for the whole row wraps
            // across all of it, and the pill goes under it.
            Flow {
                id: titleLine
                objectName: setupRow.objectName + "TitleLine"
                Layout.fillWidth: true
                spacing: 8
                StyledText {
                    objectName: setupRow.objectName + "Title"
                    width: Math.min(implicitWidth, titleLine.width)
                    text: setupRow.title
                    textStyle: "subheadline"
                    semibold: true
                }
                Capsule {
                    objectName: setupRow.objectName + "Status"
                    text: root.tr(setupRow.isUnavailable ? "setup.status.unavailable"
                                  : setupRow.isReady ? "setup.status.ready" : "setup.status.pending")
                    tint: setupRow.tint
                }
            }
            StyledText {
                objectName: setupRow.objectName + "Detail"
                Layout.fillWidth: true
                text: setupRow.detail
                textStyle: "caption"
                secondary: true
            }
            SetupButtons {
                Layout.topMargin: 4
                step: setupRow
                shown: setupRow.stacked
                alignment: Qt.AlignLeft
            }
        }
        // As wide as its buttons; with both hidden it leaves the whole row to the texts (a layout
        // fills its row by default, which would take half of it).
        SetupButtons {
            id: besideButtons
            Layout.alignment: Qt.AlignTop | Qt.AlignRight
            step: setupRow
            shown: !setupRow.stacked
        }
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: ColorPalette.faded(ColorPalette.text, 0.08)
    }

    ScrollView {
        id: scroller
        objectName: "overviewScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: page.implicitHeight + 48
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ColumnLayout {
            id: page
            width: scroller.availableWidth - 48
            x: 24
            y: 24
            spacing: 20

            // Header.
            CardFrame {
                objectName: "headerCard"
                horizontalInset: 18
                verticalInset: 18
                radius: 14
                // The refresh button beside the texts while the page holds it and the title on one
                // line (the subtitle wraps below it as running text), else under them, so the
                // texts never squeeze to make room for it.
                GridLayout {
                    id: headerGrid
                    Layout.fillWidth: true
                    readonly property bool besideTexts: headerGrid.width >= emblemTile.Layout.preferredWidth
                        + overviewTitle.implicitWidth + refreshButton.implicitWidth + 2 * headerGrid.columnSpacing
                    columns: headerGrid.besideTexts ? 3 : 2
                    columnSpacing: 16
                    rowSpacing: 12
                    // The accent at the top leading corner to orange at the bottom trailing one.
                    Canvas {
                        id: emblemTile
                        objectName: "emblemTile"
                        Layout.preferredWidth: 56
                        Layout.preferredHeight: 56
                        readonly property bool rtl: root.model.isRTL
                        readonly property color startColor: ColorPalette.accent
                        readonly property color endColor: ColorPalette.warning
                        onRtlChanged: requestPaint()
                        onStartColorChanged: requestPaint()
                        onEndColorChanged: requestPaint()
                        onPaint: {
                            const context = getContext("2d");
                            context.reset();
                            const gradient = emblemTile.rtl ? context.createLinearGradient(width, 0, 0, height)
                                                            : context.createLinearGradient(0, 0, width, height);
                            gradient.addColorStop(0, emblemTile.startColor);
                            gradient.addColorStop(1, emblemTile.endColor);
                            context.fillStyle = gradient;
                            context.beginPath();
                            context.roundedRect(0, 0, width, height, 16, 16);
                            context.fill();
                        }
                        Image {
                            objectName: "emblemImage"
                            anchors.centerIn: parent
                            visible: root.model.emblemImageSource.length > 0
                            source: root.model.emblemImageSource
                            width: 34
                            height: 34
                            sourceSize.width: 68
                            sourceSize.height: 68
                            fillMode: Image.PreserveAspectFit
                            smooth: true
                            mipmap: true
                        }
                        SymbolImage {
                            objectName: "emblemSymbol"
                            anchors.centerIn: parent
                            visible: root.model.emblemImageSource.length === 0
                            symbol: root.model.emblemFallbackSymbol
                            size: 26
                            color: ColorPalette.onAccent
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        StyledText {
                            id: overviewTitle
                            objectName: "overviewTitle"
                            Layout.fillWidth: true
                            text: root.tr("overview.title")
                            textStyle: "title2"
                            bold: true
                        }
                        StyledText {
                            Layout.fillWidth: true
                            text: root.tr("overview.subtitle")
                            textStyle: "callout"
                            secondary: true
                        }
                    }
                    ControlButton {
                        id: refreshButton
                        objectName: "refreshButton"
                        Layout.column: headerGrid.besideTexts ? 2 : 1
                        Layout.row: headerGrid.besideTexts ? 0 : 1
                        text: root.tr("action.refresh_status")
                        symbol: "arrow.clockwise"
                        onClicked: root.model.refreshAll()
                    }
                }
            }

            // Setup checklist.
            CardFrame {
                objectName: "checklistCard"
                horizontalInset: 18
                verticalInset: 18
                radius: 14
                spacing: 14
                StyledText {
                    text: root.tr("setup.checklist.title")
                    textStyle: "headline"
                }
                SetupRow {
                    objectName: "foldersStep"
                    symbol: "folder.badge.gearshape"
                    title: root.tr("setup.step.folders.title")
                    detail: root.tr("setup.step.folders.desc")
                    isReady: root.model.authorizedFolderRows.length > 0
                    actionTitle: root.tr("action.add_folder")
                    onAction: root.model.promptAndAuthorizeFolderFromView()
                }
                Divider {}
                SetupRow {
                    objectName: "extensionStep"
                    symbol: "puzzlepiece.extension"
                    title: root.tr("setup.step.extension.title")
                    detail: root.tr("setup.step.extension.desc")
                    isReady: root.model.isExtensionEnabled
                    actionTitle: root.tr("action.open_extension_settings")
                    onAction: root.model.openExtensionSettings()
                }
                Divider {}
                SetupRow {
                    id: shortcutsStep
                    objectName: "shortcutsStep"
                    symbol: "keyboard"
                    title: root.tr("setup.step.shortcuts.title")
                    readonly property bool canGrant: root.model.isShortcutSessionSupported
                    detail: root.tr(shortcutsStep.canGrant ? "setup.step.shortcuts.desc" : "shortcut.session.unavailable_body")
                    isReady: root.model.isFinderShortcutsActive
                    isUnavailable: !shortcutsStep.canGrant
                    // Granting acts only while the keys are not taken: beside "Ready" it would do nothing.
                    readonly property bool grants: canGrant && !root.model.isFinderShortcutsActive
                    actionTitle: shortcutsStep.grants ? root.tr("shortcut.accessibility.grant_button") : ""
                    secondaryActionTitle: shortcutsStep.grants ? root.tr("shortcut.accessibility.reset_button") : ""
                    onAction: root.model.requestAccessibilityPermission()
                    onSecondaryAction: root.model.resetStaleAccessibilityPermission()
                }
            }

            // Staged items.
            CardFrame {
                objectName: "queueCard"
                horizontalInset: 18
                verticalInset: 18
                radius: 14
                spacing: 12
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    SymbolImage {
                        objectName: "queueSymbol"
                        symbol: root.isCopy ? "doc.on.doc" : "scissors"
                        size: 14
                        color: ColorPalette.text
                    }
                    StyledText {
                        text: root.tr("queue.title")
                        textStyle: "headline"
                    }
                    // The count gives way to the clear button, wrapping at the trailing side, when the row is narrow.
                    StyledText {
                        objectName: "queueCount"
                        visible: root.stagedCount > 0
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: root.tr(root.isCopy ? "queue.copy_items_ready" : "queue.items_ready", [root.stagedCount])
                        textStyle: "caption"
                        color: root.modeTint
                    }
                    ControlButton {
                        objectName: "clearQueueButton"
                        visible: root.stagedCount > 0
                        text: root.tr("action.clear_queue")
                        controlSize: "small"
                        onClicked: root.model.clearCutQueue()
                    }
                }
                StyledText {
                    objectName: "queueEmpty"
                    visible: root.stagedCount === 0
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    text: root.tr("queue.empty")
                    textStyle: "callout"
                    secondary: true
                }
                // Every staged item has a row; only the rows in sight are made, so thousands of
                // staged files cost the window no more than a screenful (the list scrolls).
                ListView {
                    id: queueList
                    objectName: "queueRepeater"
                    visible: root.stagedCount > 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(contentHeight, 420)
                    clip: true
                    spacing: 8
                    boundsBehavior: Flickable.StopAtBounds
                    model: root.model.stagedItems
                    ScrollBar.vertical: ScrollBar {
                        policy: queueList.contentHeight > queueList.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }
                    delegate: Rectangle {
                        id: itemRow
                        required property var row
                        required property int index
                        objectName: "stagedItem" + itemRow.index
                        width: ListView.view.width
                        implicitHeight: itemContent.implicitHeight + 16
                        height: implicitHeight
                        radius: 8
                        color: ColorPalette.faded(ColorPalette.text, 0.04)
                        RowLayout {
                            id: itemContent
                            anchors.fill: parent
                            anchors.margins: 8
                            spacing: 10
                            SymbolImage {
                                objectName: "stagedItemSymbol" + itemRow.index
                                symbol: itemRow.row.isDirectory ? "folder.fill" : "doc.fill"
                                size: 16
                                color: root.modeTint
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                StyledText {
                                    objectName: "stagedItemName" + itemRow.index
                                    Layout.fillWidth: true
                                    text: itemRow.row.fileName
                                    textStyle: "callout"
                                    medium: true
                                }
                                StyledText {
                                    objectName: "stagedItemPath" + itemRow.index
                                    Layout.fillWidth: true
                                    text: itemRow.row.path
                                    textStyle: "caption2"
                                    secondary: true
                                    singleLine: true
                                }
                            }
                            ControlButton {
                                objectName: "removeStagedItem" + itemRow.index
                                kind: "plain"
                                symbol: "xmark.circle.fill"
                                symbolSize: 16
                                symbolColor: ColorPalette.secondaryText
                                text: ""
                                Accessible.name: root.tr("action.remove")
                                onClicked: root.model.removeStagedItem(itemRow.row.id)
                            }
                        }
                    }
                }
            }
        }
    }
}
