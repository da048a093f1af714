import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The folders tab: the favourite destinations on top, then the folders the user granted access
// to, with one-click choices for the usual folders. Rows come from the model; a Remove
// takes effect at once.
Item {
    id: root
    required property DashboardViewModel model
    objectName: "foldersTab"

    readonly property var favorites: root.model.favoriteRows
    readonly property var folders: root.model.authorizedFolderRows

    // Every text through the model; reading isRTL ties the binding to a language switch.
    function tr(key, args) {
        root.model.isRTL;
        return root.model.t(key, args ?? []);
    }

    implicitWidth: 605
    implicitHeight: 560

    // A section's heading: title and subtitle, and the section's button at the trailing edge.
    component SectionHeader: RowLayout {
        id: header
        property string title
        property string subtitle
        property string symbol
        default property alias trailing: trailingHolder.data
        Layout.fillWidth: true
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4
            // Placed by hand, not by a row layout: the title's wrapped height then always follows
            // its final width (a layout can keep the height of a narrower first pass).
            Item {
                Layout.fillWidth: true
                implicitHeight: titleText.implicitHeight
                SymbolImage {
                    id: titleSymbol
                    visible: header.symbol.length > 0
                    anchors.left: parent.left
                    anchors.verticalCenter: titleText.verticalCenter
                    symbol: header.symbol
                    size: 15
                    color: ColorPalette.text
                }
                StyledText {
                    id: titleText
                    anchors.left: titleSymbol.visible ? titleSymbol.right : parent.left
                    anchors.leftMargin: titleSymbol.visible ? 6 : 0
                    anchors.right: parent.right
                    text: header.title
                    textStyle: "title3"
                    bold: true
                }
            }
            StyledText {
                Layout.fillWidth: true
                text: header.subtitle
                textStyle: "callout"
                secondary: true
            }
        }
        RowLayout {
            id: trailingHolder
            Layout.alignment: Qt.AlignTop
        }
    }

    ScrollView {
        id: scroller
        objectName: "foldersScroll"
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

            // Favourite destinations.
            ColumnLayout {
                objectName: "favoritesSection"
                Layout.fillWidth: true
                spacing: 12
                SectionHeader {
                    title: root.tr("folders.favorites.title")
                    subtitle: root.tr("folders.favorites.subtitle")
                    symbol: "paperplane.fill"
                    ControlButton {
                        objectName: "addFavoriteButton"
                        text: root.tr("folders.favorites.add")
                        symbol: "star.fill"
                        kind: "prominent"
                        onClicked: root.model.promptAddFavoriteDestination()
                    }
                }
                Rectangle {
                    objectName: "favoritesEmpty"
                    visible: root.favorites.length === 0
                    Layout.fillWidth: true
                    implicitHeight: emptyFavorites.implicitHeight + 28
                    radius: 10
                    color: ColorPalette.sunken
                    border.width: 1
                    border.color: ColorPalette.border
                    RowLayout {
                        id: emptyFavorites
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 10
                        SymbolImage {
                            symbol: "star.circle"
                            size: 20
                            color: ColorPalette.secondaryText
                        }
                        StyledText {
                            Layout.fillWidth: true
                            text: root.tr("folders.favorites.empty")
                            textStyle: "callout"
                            secondary: true
                        }
                    }
                }
                ColumnLayout {
                    objectName: "favoriteRows"
                    visible: root.favorites.length > 0
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        objectName: "favoriteRepeater"
                        model: root.favorites
                        delegate: CardFrame {
                            id: favoriteRow
                            required property var modelData
                            required property int index
                            objectName: "favorite" + favoriteRow.index
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 12
                                SymbolImage {
                                    objectName: "favoriteSymbol" + favoriteRow.index
                                    symbol: favoriteRow.modelData.symbolName
                                    size: 16
                                    color: ColorPalette.warning
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    StyledText {
                                        objectName: "favoriteName" + favoriteRow.index
                                        Layout.fillWidth: true
                                        text: favoriteRow.modelData.name
                                        medium: true
                                    }
                                    StyledText {
                                        objectName: "favoritePath" + favoriteRow.index
                                        Layout.fillWidth: true
                                        text: favoriteRow.modelData.path
                                        textStyle: "caption"
                                        secondary: true
                                        singleLine: true
                                    }
                                }
                                ControlButton {
                                    objectName: "revealFavorite" + favoriteRow.index
                                    kind: "borderless"
                                    symbol: "folder"
                                    Accessible.name: favoriteRow.modelData.path
                                    onClicked: root.model.revealFavoriteDestination(favoriteRow.modelData.id)
                                }
                                ControlButton {
                                    objectName: "removeFavorite" + favoriteRow.index
                                    kind: "borderless"
                                    destructive: true
                                    text: root.tr("action.remove")
                                    onClicked: root.model.removeFavoriteDestinationRow(favoriteRow.modelData.id)
                                }
                            }
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: ColorPalette.faded(ColorPalette.text, 0.08)
            }

            // Authorized folders.
            ColumnLayout {
                objectName: "foldersSection"
                Layout.fillWidth: true
                spacing: 14
                SectionHeader {
                    title: root.tr("folders.title")
                    subtitle: root.tr("folders.subtitle")
                    ControlButton {
                        objectName: "addFolderButton"
                        text: root.tr("action.add_folder")
                        symbol: "plus"
                        onClicked: root.model.promptAndAuthorizeFolderFromView()
                    }
                }
                ColumnLayout {
                    objectName: "quickAdd"
                    Layout.fillWidth: true
                    spacing: 8
                    StyledText {
                        text: root.tr("folders.quick_add.title")
                        textStyle: "caption"
                        semibold: true
                        secondary: true
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 10
                        Repeater {
                            objectName: "quickAddRepeater"
                            model: root.model.quickTargetRows
                            delegate: ControlButton {
                                id: quickButton
                                required property var modelData
                                required property int index
                                objectName: "quickAdd" + quickButton.index
                                text: quickButton.modelData.label
                                symbol: quickButton.modelData.symbolName
                                controlSize: "small"
                                onClicked: root.model.promptAndAuthorizeQuickTarget(quickButton.index)
                            }
                        }
                    }
                }
                ColumnLayout {
                    objectName: "foldersEmpty"
                    visible: root.folders.length === 0
                    Layout.fillWidth: true
                    Layout.maximumWidth: 420
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 20
                    Layout.bottomMargin: 20
                    spacing: 10
                    SymbolImage {
                        Layout.alignment: Qt.AlignHCenter
                        symbol: "folder.badge.questionmark"
                        size: 32
                        color: ColorPalette.secondaryText
                    }
                    StyledText {
                        Layout.fillWidth: true
                        text: root.tr("folders.empty")
                        textStyle: "callout"
                        secondary: true
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
                ColumnLayout {
                    objectName: "folderRows"
                    visible: root.folders.length > 0
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        objectName: "folderRepeater"
                        model: root.folders
                        delegate: CardFrame {
                            id: folderRow
                            required property var modelData
                            required property int index
                            objectName: "folder" + folderRow.index
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 12
                                SymbolImage {
                                    symbol: "folder.fill"
                                    size: 16
                                    color: ColorPalette.accent
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 6
                                        StyledText {
                                            objectName: "folderName" + folderRow.index
                                            Layout.fillWidth: !cloudBadge.visible
                                            text: folderRow.modelData.displayName
                                            medium: true
                                        }
                                        Capsule {
                                            id: cloudBadge
                                            objectName: "cloudBadge" + folderRow.index
                                            visible: folderRow.modelData.isCloudManaged
                                            text: "iCloud"
                                            symbol: "icloud"
                                            tint: ColorPalette.accent
                                            fillOpacity: 0.14
                                            horizontalPadding: 6
                                        }
                                        Item {
                                            visible: cloudBadge.visible
                                            Layout.fillWidth: true
                                        }
                                    }
                                    StyledText {
                                        objectName: "folderPath" + folderRow.index
                                        Layout.fillWidth: true
                                        text: folderRow.modelData.path
                                        textStyle: "caption"
                                        secondary: true
                                        singleLine: true
                                    }
                                }
                                ControlButton {
                                    objectName: "removeFolder" + folderRow.index
                                    kind: "borderless"
                                    destructive: true
                                    text: root.tr("action.remove")
                                    onClicked: root.model.removeAuthorizedFolderRow(folderRow.modelData.id)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
