import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The batch rename window: header, the rules card, the live preview of old and new names, the
// footer with the apply button and, after a run, the result banner. Every control is bound to the
// model or calls it; files dropped anywhere on the window join the sources.
Rectangle {
    id: root
    required property BatchRenameViewModel model
    readonly property BatchRenameRules rules: root.model.rules
    objectName: "batchRenameView"


    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    implicitWidth: 780
    implicitHeight: 600
    color: ColorPalette.window

    Component.onCompleted: findField.forceActiveFocus()

    // Flexible fields share their row's width equally, whatever their placeholders' lengths.
    component RuleField: TextField {
        id: ruleField
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        // Never narrower than its hint: a cut hint no longer says what the field is for.
        Layout.minimumWidth: Math.ceil(ruleHint.advanceWidth) + ruleField.leftPadding + ruleField.rightPadding + 2
        TextMetrics {
            id: ruleHint
            font: ruleField.font
            text: ruleField.placeholderText
        }
        font.pointSize: Typography.body
        topPadding: 4
        bottomPadding: 4
        leftPadding: 8
        rightPadding: 8
        selectByMouse: true
        background: Rectangle {
            implicitHeight: 24
            radius: 5
            color: ColorPalette.card
            border.width: parent.activeFocus ? 2 : 1
            border.color: parent.activeFocus ? ColorPalette.accent : ColorPalette.faded(ColorPalette.text, 0.18)
        }
    }
    // A symbol of the icon table, tinted.
    component Symbol: IconImage {
        property int size: 12
        sourceSize.width: size
        sourceSize.height: size
        Layout.preferredWidth: size
        Layout.preferredHeight: size
        fillMode: Image.PreserveAspectFit
    }
    // A label in front of a picker.
    component GroupLabel: Label {
        font.pointSize: Typography.caption
        font.weight: Font.Medium
        color: ColorPalette.secondaryText
    }
    // A menu picker over a list of { text, value } options.
    component MenuPicker: ComboBox {
        id: picker
        property string current
        signal picked(string value)
        textRole: "text"
        valueRole: "value"
        font.pointSize: Typography.caption
        // As wide as its longest entry, so no row of its list is cut.
        implicitContentWidthPolicy: ComboBox.WidestText
        Keys.onReturnPressed: popup.open()
        onActivated: picker.picked(currentValue)
        Component.onCompleted: currentIndex = indexOfValue(current)
        // A write from elsewhere (reset) shows here too.
        onCurrentChanged: currentIndex = indexOfValue(current)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 14

        // Header.
        RowLayout {
            objectName: "headerSection"
            Layout.fillWidth: true
            spacing: 12

            Canvas {
                id: emblemTile
                objectName: "emblemTile"
                Layout.preferredWidth: 38
                Layout.preferredHeight: 38
                // Indigo at the top-leading corner to blue at the bottom-trailing one.
                readonly property bool mirrored: root.model.isRTL
                onMirroredChanged: requestPaint()
                onPaint: {
                    const context = getContext("2d");
                    context.reset();
                    const gradient = context.createLinearGradient(mirrored ? width : 0, 0, mirrored ? 0 : width, height);
                    gradient.addColorStop(0, "#5856d6");
                    gradient.addColorStop(1, ColorPalette.accent);
                    context.fillStyle = gradient;
                    context.beginPath();
                    context.roundedRect(0, 0, width, height, 10, 10);
                    context.fill();
                }
                Symbol {
                    anchors.centerIn: parent
                    source: "image://symbol/pencil.and.list.clipboard"
                    size: 17
                    color: "white"
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "titleLabel"
                    Layout.fillWidth: true
                    text: root.model.t("rename.window.title")
                    font.pointSize: Typography.headline
                    font.weight: Font.Bold
                    color: ColorPalette.text
                    wrapMode: Text.WordWrap
                }
                Label {
                    objectName: "subtitleLabel"
                    Layout.fillWidth: true
                    text: root.model.t("rename.items_selected", [root.model.sourceCount])
                    font.pointSize: Typography.caption
                    color: ColorPalette.secondaryText
                    wrapMode: Text.WordWrap
                }
            }

            ControlButton {
                objectName: "addButton"
                controlSize: "small"
                text: root.model.t("exif.action.add_images")
                icon.source: "image://symbol/plus"
                onClicked: root.model.promptAddFiles()
            }
            ControlButton {
                objectName: "resetButton"
                controlSize: "small"
                text: root.model.t("rename.action.reset")
                onClicked: root.model.resetRules()
            }
        }

        // Rules.
        Rectangle {
            objectName: "rulesCard"
            Layout.fillWidth: true
            implicitHeight: ruleRows.implicitHeight + 24
            radius: 10
            color: ColorPalette.faded(ColorPalette.text, 0.05)

            ColumnLayout {
                id: ruleRows
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10

                // The switches go below the fields where the language's labels leave the fields too little room.
                GridLayout {
                    objectName: "findRow"
                    readonly property bool roomy: ruleRows.width >= 2 * 150 + 40 + ruleToggles.implicitWidth
                    Layout.fillWidth: true
                    columns: roomy ? 4 : 3
                    columnSpacing: 8
                    rowSpacing: 6
                    RuleField {
                        id: findField
                        objectName: "findField"
                        placeholderText: root.model.t("rename.find.placeholder")
                        placeholderTextColor: ColorPalette.secondaryText
                        text: root.rules.findText
                        onTextEdited: root.rules.findText = text
                    }
                    Symbol {
                        objectName: "findArrow"
                        // Right to left, the theme's own mirrored drawing, as the buttons draw theirs.
                        source: "image://symbol/arrow.right" + (root.model.isRTL ? "?rtl" : "")
                        color: ColorPalette.secondaryText
                    }
                    RuleField {
                        objectName: "replaceField"
                        placeholderText: root.model.t("rename.replace.placeholder")
                        placeholderTextColor: ColorPalette.secondaryText
                        text: root.rules.replaceText
                        onTextEdited: root.rules.replaceText = text
                    }
                    RowLayout {
                        id: ruleToggles
                        Layout.columnSpan: parent.roomy ? 1 : 3
                        spacing: 8
                    ControlCheckBox {
                        objectName: "regexToggle"
                        controlSize: "small"
                        indicatorSize: 15
                        text: root.model.t("rename.toggle.regex")
                        checked: root.rules.useRegex
                        onToggled: root.rules.useRegex = checked
                    }
                    ControlCheckBox {
                        objectName: "caseSensitiveToggle"
                        controlSize: "small"
                        indicatorSize: 15
                        text: root.model.t("rename.toggle.case_sensitive")
                        checked: root.rules.caseSensitive
                        onToggled: root.rules.caseSensitive = checked
                    }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    RuleField {
                        objectName: "prefixField"
                        placeholderText: root.model.t("rename.prefix.placeholder")
                        placeholderTextColor: ColorPalette.secondaryText
                        text: root.rules.prefix
                        onTextEdited: root.rules.prefix = text
                    }
                    RuleField {
                        objectName: "suffixField"
                        placeholderText: root.model.t("rename.suffix.placeholder")
                        placeholderTextColor: ColorPalette.secondaryText
                        text: root.rules.suffix
                        onTextEdited: root.rules.suffix = text
                    }
                    RuleField {
                        objectName: "extensionField"
                        Layout.fillWidth: false
                        Layout.preferredWidth: Math.max(170, Layout.minimumWidth)
                        placeholderText: root.model.t("rename.ext.placeholder")
                        placeholderTextColor: ColorPalette.secondaryText
                        text: root.rules.overrideExtension
                        onTextEdited: root.rules.overrideExtension = text
                    }
                }

                // Each choice with its label; what does not fit goes onto the next line.
                Flow {
                    Layout.fillWidth: true
                    spacing: 14
                    RowLayout {
                        spacing: 6
                        GroupLabel { text: root.model.t("rename.case.label") }
                        MenuPicker {
                            objectName: "casePicker"
                            Layout.preferredWidth: Math.max(175, implicitWidth)
                            model: [
                                { text: root.model.t("rename.case.none"), value: "none" },
                                { text: root.model.t("rename.case.lower"), value: "lowercase" },
                                { text: root.model.t("rename.case.upper"), value: "uppercase" },
                                { text: root.model.t("rename.case.title"), value: "titleCase" },
                                { text: root.model.t("rename.case.slug"), value: "seoSlug" }
                            ]
                            current: root.rules.caseTransform
                            onPicked: value => root.rules.caseTransform = value
                        }
                    }
                    RowLayout {
                        spacing: 6
                        GroupLabel { text: root.model.t("rename.date.label") }
                        MenuPicker {
                            objectName: "datePicker"
                            Layout.preferredWidth: 165
                            model: [
                                { text: root.model.t("rename.date.none"), value: "none" },
                                { text: root.model.t("rename.date.ymd"), value: "exifOrModifiedDate" },
                                { text: root.model.t("rename.date.ymdhm"), value: "exifOrModifiedDateTime" },
                                { text: root.model.t("rename.date.ym"), value: "yearMonth" }
                            ]
                            current: root.rules.datePrefix
                            onPicked: value => root.rules.datePrefix = value
                        }
                    }
                }

                Flow {
                    Layout.fillWidth: true
                    spacing: 12
                    RowLayout {
                        spacing: 6
                        GroupLabel { text: root.model.t("rename.numbering.label") }
                        SegmentedPicker {
                            objectName: "numberingPicker"
                            namePrefix: "numbering"
                            options: [
                                { text: root.model.t("rename.numbering.none"), value: "none" },
                                { text: root.model.t("rename.numbering.suffix"), value: "suffix" },
                                { text: root.model.t("rename.numbering.prefix"), value: "prefix" }
                            ]
                            current: root.rules.numberingPosition
                            onChosen: value => root.rules.numberingPosition = value
                        }
                    }
                    SpinBox {
                        id: startStepper
                        objectName: "startNumberStepper"
                        visible: root.rules.numberingPosition !== "none"
                        from: 0
                        to: 99999
                        stepSize: 1
                        editable: false
                        value: root.rules.startNumber
                        onValueModified: root.rules.startNumber = value
                        font.pointSize: Typography.caption
                        contentItem: Label {
                            objectName: "startNumberLabel"
                            text: root.model.t("rename.start_number.label") + ": " + startStepper.value
                            font.pointSize: Typography.caption
                            color: ColorPalette.text
                            leftPadding: 6
                            rightPadding: 6
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        // The rules may change the number by themselves (reset): follow them.
                        Connections {
                            target: root.rules
                            function onChanged() { startStepper.value = root.rules.startNumber; }
                        }
                    }
                    SegmentedPicker {
                        objectName: "paddingPicker"
                        namePrefix: "padding"
                        visible: root.rules.numberingPosition !== "none"
                        options: [
                            { text: "1", value: 1 },
                            { text: "01", value: 2 },
                            { text: "001", value: 3 },
                            { text: "0001", value: 4 }
                        ]
                        current: root.rules.numberPadding
                        onChosen: value => root.rules.numberPadding = value
                    }
                }
            }
        }

        // Preview of old and new names.
        Rectangle {
            objectName: "previewTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 10
            color: ColorPalette.card
            border.width: 1
            border.color: ColorPalette.faded(ColorPalette.text, 0.08)
            clip: true

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 1
                spacing: 0

                Rectangle {
                    objectName: "columnHeader"
                    Layout.fillWidth: true
                    implicitHeight: columnTitles.implicitHeight + 12
                    radius: 9
                    // Opaque, so the square lower part below does not darken it twice.
                    color: ColorPalette.sunken
                    // Square lower corners under the rounded upper ones.
                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: parent.radius
                        color: parent.color
                    }
                    RowLayout {
                        id: columnTitles
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        anchors.topMargin: 6
                        anchors.bottomMargin: 6
                        Label {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            text: root.model.t("rename.preview.original")
                            font.pointSize: Typography.caption
                            font.weight: Font.DemiBold
                            color: ColorPalette.secondaryText
                            wrapMode: Text.WordWrap
                        }
                        Item {
                            Layout.preferredWidth: 20
                            implicitHeight: 10
                            Symbol {
                                objectName: "columnArrow"
                                anchors.centerIn: parent
                                source: "image://symbol/arrow.right" + (root.model.isRTL ? "?rtl" : "")
                                size: 10
                                color: ColorPalette.secondaryText
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            text: root.model.t("rename.preview.proposed")
                            font.pointSize: Typography.caption
                            font.weight: Font.DemiBold
                            color: ColorPalette.secondaryText
                            wrapMode: Text.WordWrap
                        }
                        Item { Layout.preferredWidth: 24 }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: ColorPalette.faded(ColorPalette.text, 0.1)
                }

                ListView {
                    id: previewList
                    objectName: "previewList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: root.model.previewList
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                    delegate: BatchRenamePreviewRow {
                        width: ListView.view.width
                        viewModel: root.model
                    }
                }
            }
        }

        // Footer.
        RowLayout {
            objectName: "footerBar"
            Layout.fillWidth: true
            spacing: 10

            RowLayout {
                objectName: "conflictSummary"
                visible: root.model.conflictCount >= 1
                spacing: 4
                Symbol {
                    source: "image://symbol/exclamationmark.triangle.fill"
                    color: ColorPalette.danger
                }
                Label {
                    objectName: "conflictSummaryLabel"
                    text: root.model.t("rename.status.conflict") + ": " + root.model.conflictCount
                    font.pointSize: Typography.caption
                    font.weight: Font.DemiBold
                    color: ColorPalette.danger
                }
            }
            Item { Layout.fillWidth: true }
            ControlButton {
                objectName: "applyButton"
                kind: "prominent"
                text: root.model.t("rename.action.apply", [root.model.changingCount])
                icon.source: "image://symbol/checkmark.circle.fill"
                enabled: !root.model.isRunning && !root.model.isUndoing && root.model.changingCount > 0
                onClicked: root.model.applyRename()
            }
        }

        // Result of the last run.
        Rectangle {
            id: resultBanner
            objectName: "resultBanner"
            visible: root.model.hasResultMessage
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + 16
            radius: 8
            readonly property color tint: root.model.resultIsError ? ColorPalette.danger : ColorPalette.success
            color: ColorPalette.fill(tint)
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 8
                Symbol {
                    objectName: "resultSymbol"
                    source: root.model.resultIsError ? "image://symbol/exclamationmark.triangle.fill"
                                                     : "image://symbol/checkmark.seal.fill"
                    size: 13
                    color: resultBanner.tint
                }
                Label {
                    objectName: "resultMessageLabel"
                    Layout.fillWidth: true
                    text: root.model.resultMessage
                    font.pointSize: Typography.caption
                    font.weight: Font.DemiBold
                    color: ColorPalette.text
                    wrapMode: Text.Wrap
                }
                ControlButton {
                    objectName: "undoButton"
                    controlSize: "mini"
                    visible: !root.model.resultIsError && root.model.hasLastRecord
                    enabled: !root.model.isUndoing
                    text: root.model.t("action.undo")
                    symbol: "arrow.uturn.backward"
                    onClicked: root.model.undoLastRename()
                }
            }
        }
    }

    // Files dropped anywhere on the window join the sources, one URL per call.
    DropArea {
        objectName: "dropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: drag => {
            if (!drag.hasUrls) {
                drag.accepted = false;
                return;
            }
            root.model.isDropTargeted = true;
        }
        onExited: root.model.isDropTargeted = false
        onDropped: drop => {
            root.model.isDropTargeted = false;
            const files = drop.urls.filter(url => url.toString().startsWith("file:"));
            if (files.length === 0) {
                drop.accepted = false;
                return;
            }
            drop.acceptProposedAction();
            for (const url of files)
                root.model.addDroppedFile(url);
        }
    }

    // The drop highlight, above everything and never in the way of the mouse.
    Rectangle {
        objectName: "dropHighlight"
        anchors.fill: parent
        anchors.margins: 4
        radius: 12
        color: "transparent"
        border.width: 2.5
        border.color: root.model.isDropTargeted ? ColorPalette.accent : "transparent"
    }
}
