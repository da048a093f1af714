import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The drop shelf: a header with the title, the count, pin and clear; the drop zone with the
// empty hint or the held items; while items are held, a footer with the drag-all handle, cut,
// copy, send-to and the tool buttons. Everything shown is read from the model.
Rectangle {
    id: root
    required property DropShelfModel model
    objectName: "dropShelfView"

    readonly property bool hasItems: root.model.itemCount > 0
    readonly property bool targeted: root.model.isDropTargeted
    readonly property var favorites: root.model.existingFavorites

    // A text of the active language; read again when the language changes (isRTL is told then).
    function tx(key, args) {
        const direction = root.model.isRTL;
        return root.model.t(key, args === undefined ? [] : args);
    }

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    // The buttons go one under the other where a language's labels need more than the width.
    implicitWidth: 296
    implicitHeight: 430
    color: ColorPalette.window


    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header.
        RowLayout {
            id: headerBar
            objectName: "headerBar"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 8

            SymbolImage {
                id: headerSymbol
                objectName: "headerSymbol"
                visible: headerTitle.symbolShown
                symbol: "tray.and.arrow.down.fill"
                size: 14
                color: ColorPalette.accent
            }
            Label {
                id: headerTitle
                objectName: "headerTitle"
                text: root.tx("drop_shelf.title")
                font.pointSize: Typography.headline
                font.weight: Font.DemiBold
                color: ColorPalette.text
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.maximumWidth: 150
                // In a narrow shelf the title wraps down to its longest word, never below it, and
                // never past what the row leaves it (a Japanese title, one "word", wraps anywhere).
                // The room is rounded down a pixel: the row rounds its other items' fractional
                // widths up at scale 2.
                // Where the title's one word would still break beside the symbol, the symbol gives
                // way: a Japanese title is a single word of kana.
                Layout.minimumWidth: Math.min(150, headerTitle.wordWidth, Math.floor(headerTitle.room) - 1)
                readonly property real wordWidth: Math.ceil(titleWord.advanceWidth) + 1
                readonly property real symbolRoom: headerSymbol.implicitWidth + headerBar.spacing
                readonly property real roomBesideSymbol: root.width - headerBar.Layout.leftMargin - headerBar.Layout.rightMargin
                                             - headerSymbol.implicitWidth - pinButton.implicitWidth
                                             - (countBadge.visible ? countBadge.implicitWidth + headerBar.spacing : 0)
                                             - (clearButton.visible ? clearButton.implicitWidth + headerBar.spacing : 0)
                                             - 3 * headerBar.spacing
                readonly property bool symbolShown: headerTitle.wordWidth <= Math.floor(headerTitle.roomBesideSymbol) - 1
                                                    || headerTitle.wordWidth > Math.floor(headerTitle.roomBesideSymbol + headerTitle.symbolRoom) - 1
                readonly property real room: headerTitle.roomBesideSymbol + (headerTitle.symbolShown ? 0 : headerTitle.symbolRoom)
                TextMetrics {
                    id: titleWord
                    font: headerTitle.font
                    text: headerTitle.text.split(/\s+/).reduce((longest, word) => word.length > longest.length ? word : longest, "")
                }
            }
            Rectangle {
                id: countBadge
                objectName: "countBadge"
                visible: root.hasItems
                implicitWidth: countLabel.implicitWidth + 12
                implicitHeight: countLabel.implicitHeight + 4
                radius: height / 2
                color: ColorPalette.fill(ColorPalette.accent)
                Label {
                    id: countLabel
                    objectName: "countLabel"
                    anchors.centerIn: parent
                    text: root.model.itemCount
                    font.pointSize: Typography.caption
                    font.bold: true
                    color: ColorPalette.accentText
                }
            }
            Item { Layout.fillWidth: true }
            ControlButton {
                id: pinButton
                objectName: "pinButton"
                kind: "plain"
                controlSize: "small"
                display: AbstractButton.IconOnly
                text: root.tx("drop_shelf.pin_tooltip")
                tip: text
                symbol: root.model.isPinned ? "pin.fill" : "pin.slash"
                symbolColor: root.model.isPinned ? ColorPalette.accent : ColorPalette.secondaryText
                onClicked: root.model.togglePinned()
            }
            ControlButton {
                id: clearButton
                objectName: "clearButton"
                kind: "plain"
                controlSize: "small"
                display: AbstractButton.IconOnly
                visible: root.hasItems
                text: root.tx("drop_shelf.action.clear")
                tip: text
                symbol: "xmark.bin"
                symbolColor: ColorPalette.secondaryText
                onClicked: root.model.clear()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: ColorPalette.faded(ColorPalette.text, 0.1)
        }

        // The drop zone.
        Item {
            objectName: "dropZone"
            Layout.fillWidth: true
            Layout.fillHeight: true

            DropArea {
                objectName: "dropArea"
                anchors.fill: parent
                keys: ["text/uri-list"]
                onContainsDragChanged: root.model.isDropTargeted = containsDrag
                onDropped: (drop) => {
                    if (root.model.handleDrop(drop.urls))
                        drop.acceptProposedAction();
                    else
                        drop.accepted = false;
                }
            }

            Item {
                objectName: "emptyState"
                visible: !root.hasItems
                anchors.fill: parent
                anchors.margins: 14

                Canvas {
                    id: emptyBorder
                    objectName: "emptyBorder"
                    anchors.fill: parent
                    readonly property real lineWidth: root.targeted ? 2.5 : 1.5
                    readonly property color strokeColor: root.targeted ? ColorPalette.accent : ColorPalette.border
                    readonly property color fillColor: root.targeted
                                                       ? ColorPalette.faded(ColorPalette.accent, 0.12)
                                                       : ColorPalette.faded(ColorPalette.text, 0.02)
                    onLineWidthChanged: requestPaint()
                    onStrokeColorChanged: requestPaint()
                    onFillColorChanged: requestPaint()
                    onPaint: {
                        const context = getContext("2d");
                        context.reset();
                        // The border lies inside the rectangle.
                        const inset = lineWidth / 2;
                        const corner = 14 - inset;
                        context.beginPath();
                        context.roundedRect(inset, inset, width - lineWidth, height - lineWidth, corner, corner);
                        context.fillStyle = fillColor;
                        context.fill();
                        context.lineWidth = lineWidth;
                        context.strokeStyle = strokeColor;
                        context.setLineDash([6 / lineWidth, 5 / lineWidth]);
                        context.stroke();
                    }
                }

                ColumnLayout {
                    anchors.centerIn: parent
                    width: parent.width
                    spacing: 10
                    SymbolImage {
                        objectName: "emptySymbol"
                        Layout.alignment: Qt.AlignHCenter
                        size: 32
                        symbol: root.targeted ? "arrow.down.doc.fill" : "tray.and.arrow.down"
                        color: root.targeted ? ColorPalette.accent : ColorPalette.secondaryText
                    }
                    Label {
                        objectName: "emptyHint"
                        Layout.fillWidth: true
                        Layout.leftMargin: 14
                        Layout.rightMargin: 14
                        text: root.tx("drop_shelf.empty_hint")
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
            }

            ListView {
                id: itemList
                objectName: "itemList"
                visible: root.hasItems
                anchors.fill: parent
                clip: true
                spacing: 6
                topMargin: 10
                bottomMargin: 10
                leftMargin: 10
                rightMargin: 10
                model: root.model.items
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: ShelfRow {}
            }

            // Over the list while files hover; the rows stay as they are.
            Rectangle {
                objectName: "dropHighlight"
                visible: root.hasItems && root.targeted
                anchors.fill: parent
                anchors.margins: 6
                radius: 10
                color: ColorPalette.faded(ColorPalette.accent, 0.08)
                border.width: 2.5
                border.color: ColorPalette.accent
            }
        }

        Rectangle {
            visible: root.hasItems
            Layout.fillWidth: true
            implicitHeight: 1
            color: ColorPalette.faded(ColorPalette.text, 0.1)
        }

        // Footer.
        ColumnLayout {
            objectName: "footerActionBar"
            visible: root.hasItems
            Layout.fillWidth: true
            Layout.margins: 10
            spacing: 8

            MultiFileDragHandle {
                id: dragAllHandle
                objectName: "dragAllHandle"
                Layout.fillWidth: true
                // As high as a line of the buttons' text allows, 32 at the usual size.
                Layout.preferredHeight: Math.max(32, dragAllText.contentHeight + 12)
                urls: root.model.urls
                title: root.tx("drop_shelf.drag_all", [root.model.itemCount])
                onDragEnded: (action) => root.model.handleDragCompleted(action)
                // The bar is a prominent button's fill, its text the size of the buttons below it.
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: dragAllHandle.isHovered ? Qt.darker(ColorPalette.accent, 1.1) : ColorPalette.accent
                    Label {
                        id: dragAllText
                        objectName: "dragAllHandleText"
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        text: "\u22EE\u22EE  " + dragAllHandle.title
                        font.pointSize: Typography.caption
                        font.weight: Font.DemiBold
                        color: ColorPalette.onAccent
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }

            GridLayout {
                id: footerButtons
                objectName: "footerButtons"
                Layout.fillWidth: true
                // One row where every label fits whole, else one button a row.
                readonly property real oneRowWidth: cutButton.implicitWidth + copyButton.implicitWidth
                                                    + (sendToButton.visible ? sendToButton.implicitWidth + 6 : 0) + 6
                columns: root.width - 20 + 0.5 >= footerButtons.oneRowWidth ? 3 : 1
                columnSpacing: 6
                rowSpacing: 6
                ControlButton {
                    id: cutButton
                    objectName: "cutButton"
                    controlSize: "small"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: implicitWidth
                    text: root.tx("drop_shelf.action.cut")
                    symbol: "scissors"
                    onClicked: root.model.triggerCut()
                }
                ControlButton {
                    id: copyButton
                    objectName: "copyButton"
                    controlSize: "small"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: implicitWidth
                    text: root.tx("drop_shelf.action.copy")
                    symbol: "doc.on.doc"
                    onClicked: root.model.triggerCopy()
                }
                ControlButton {
                    id: sendToButton
                    objectName: "sendToButton"
                    controlSize: "small"
                    Layout.fillWidth: footerButtons.columns === 1
                    visible: root.favorites.length > 0
                    text: root.tx("drop_shelf.action.send_to")
                    symbol: "paperplane.fill"
                    onClicked: sendToMenu.open()

                    Menu {
                        id: sendToMenu
                        objectName: "sendToMenu"
                        y: sendToButton.height

                        MenuSeparator { id: sendToDivider }

                        // Moves above the divider, copies below it, each in the favourites' order.
                        Instantiator {
                            model: root.favorites
                            delegate: MenuItem {
                                required property var modelData
                                objectName: "moveToItem"
                                text: root.tx("menu.quick_send.move_to", [modelData.name])
                                icon.source: "image://symbol/" + modelData.symbolName
                                onTriggered: root.model.triggerQuickSend(modelData.id, true)
                            }
                            onObjectAdded: (index, object) => sendToMenu.insertItem(index, object)
                            onObjectRemoved: (index, object) => sendToMenu.removeItem(object)
                        }
                        Instantiator {
                            model: root.favorites
                            delegate: MenuItem {
                                required property var modelData
                                objectName: "copyToItem"
                                text: root.tx("menu.quick_send.copy_to", [modelData.name])
                                icon.source: "image://symbol/doc.on.doc"
                                onTriggered: root.model.triggerQuickSend(modelData.id, false)
                            }
                            onObjectAdded: (index, object) => {
                                let divider = 0;
                                while (divider < sendToMenu.count && sendToMenu.itemAt(divider) !== sendToDivider)
                                    ++divider;
                                sendToMenu.insertItem(divider + 1 + index, object);
                            }
                            onObjectRemoved: (index, object) => sendToMenu.removeItem(object)
                        }
                    }
                }
            }

            // The tool buttons sit closer than the regular mini style, so their labels read whole
            // at the window's ideal width in the desktop's usual font.
            RowLayout {
                objectName: "toolButtonRow"
                Layout.fillWidth: true
                spacing: 6
                ControlButton {
                    objectName: "batchRenameButton"
                    controlSize: "mini"
                    horizontalPadding: 4
                    display: AbstractButton.IconOnly
                    text: root.tx("menu.utility.batch_rename")
                    tip: text
                    symbol: "pencil.and.list.clipboard"
                    onClicked: root.model.triggerBatchRename()
                }
                ControlButton {
                    objectName: "exifCleanerButton"
                    controlSize: "mini"
                    horizontalPadding: 4
                    visible: root.model.hasImages
                    text: "EXIF"
                    tip: root.tx("menu.media.exif_cleaner")
                    symbol: "eye.slash.fill"
                    onClicked: root.model.triggerExifCleaner()
                }
                ControlButton {
                    objectName: "imageConverterButton"
                    controlSize: "mini"
                    horizontalPadding: 4
                    visible: root.model.hasImages
                    text: "IMG"
                    tip: root.tx("menu.media.convert_images")
                    symbol: "photo.badge.arrow.down"
                    onClicked: root.model.triggerImageConverter()
                }
                ControlButton {
                    objectName: "mergePDFButton"
                    controlSize: "mini"
                    horizontalPadding: 4
                    visible: root.model.canMergePDF
                    text: "PDF"
                    tip: root.tx("menu.media.merge_pdf")
                    symbol: "doc.richtext.fill"
                    onClicked: root.model.triggerMergePDF()
                }
                Item { Layout.fillWidth: true }
                ControlButton {
                    objectName: "permanentDeleteButton"
                    controlSize: "mini"
                    horizontalPadding: 4
                    visible: root.model.hasDeletableItems
                    display: AbstractButton.IconOnly
                    text: root.tx("menu.permanent_delete.single")
                    tip: text
                    symbol: "trash.slash"
                    symbolColor: ColorPalette.danger
                    onClicked: root.model.triggerPermanentDelete()
                }
            }
        }
    }

    // One held item; it can be dragged out on its own.
    component ShelfRow: Rectangle {
        id: row
        required property var modelData
        required property int index
        objectName: "shelfRow"
        width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
        implicitHeight: rowContent.implicitHeight + 12
        radius: 8
        color: ColorPalette.faded(ColorPalette.text, 0.05)

        Drag.dragType: Drag.Automatic
        Drag.supportedActions: Qt.CopyAction | Qt.MoveAction | Qt.LinkAction
        Drag.proposedAction: Qt.CopyAction
        Drag.mimeData: ({ "text/uri-list": row.modelData.uri + "\r\n" })
        Drag.imageSource: row.modelData.isDirectory ? "image://symbol/folder.fill" : "image://symbol/doc.fill"
        Drag.active: rowDrag.drag.active

        MouseArea {
            id: rowDrag
            anchors.fill: parent
            preventStealing: true
            drag.target: dragProxy
        }
        Item { id: dragProxy }

        RowLayout {
            id: rowContent
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 8

            FileIcon {
                objectName: "rowIcon"
                ink: ColorPalette.secondaryText
                uri: row.modelData.uri
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                FileNameText {
                    objectName: "rowName"
                    Layout.fillWidth: true
                    name: row.modelData.fileName
                    distinctStart: row.modelData.distinctStart
                    distinctEnd: row.modelData.distinctEnd
                    font.pointSize: Typography.caption
                    font.weight: Font.Medium
                    color: ColorPalette.text
                }
                // A positioner: it follows a change of writing direction, which a layout does not.
                Row {
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        objectName: "rowFolder"
                        width: Math.min(implicitWidth, rowContent.width / 2)
                        text: row.modelData.folderName
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                        // A folder's name: its end tells folders apart as much as its start.
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    Label {
                        objectName: "rowBullet"
                        visible: row.modelData.hasSize
                        text: "•"
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                    }
                    Label {
                        objectName: "rowSize"
                        visible: row.modelData.hasSize
                        text: row.modelData.sizeText
                        font.pointSize: Typography.caption
                        color: ColorPalette.secondaryText
                    }
                }
            }
            ControlButton {
                objectName: "revealButton"
                kind: "plain"
                controlSize: "small"
                Layout.leftMargin: 4
                symbol: "magnifyingglass"
                symbolSize: 11
                symbolColor: ColorPalette.secondaryText
                onClicked: root.model.revealItemWithURI(row.modelData.uri)
            }
            ControlButton {
                objectName: "removeButton"
                kind: "plain"
                controlSize: "small"
                symbol: "xmark.circle.fill"
                symbolSize: 16
                symbolColor: ColorPalette.secondaryText
                onClicked: root.model.removeItemWithURI(row.modelData.uri)
            }
        }
    }
}
