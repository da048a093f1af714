import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The main window's content: the tabs in a sidebar above the feedback and maker links, and
// beside it the coordinator's banner over the selected tab's view. The tab lives in the model,
// the banner in the coordinator; the sidebar writes the tab, the close button clears the banner.
Rectangle {
    id: root
    required property DashboardViewModel model
    objectName: "dashboardView"

    readonly property var tabs: root.model.dashboardTabRows
    readonly property int selectedIndex: root.indexOfTab(root.model.selectedTab)
    readonly property var banner: root.model.feedbackBanner
    readonly property bool hasBanner: root.banner !== undefined && root.banner !== null


    // Every text through the model; reading isRTL ties the binding to a language switch.
    function tr(key) {
        root.model.isRTL;
        return root.model.t(key);
    }
    function indexOfTab(id) {
        for (let i = 0; i < root.tabs.length; ++i)
            if (root.tabs[i].id === id)
                return i;
        return -1;
    }
    function selectTab(index) {
        if (index >= 0 && index < root.tabs.length)
            root.model.selectedTab = root.tabs[index].id;
    }

    LayoutMirroring.enabled: root.model.isRTL
    LayoutMirroring.childrenInherit: true

    implicitWidth: 820
    implicitHeight: 580
    color: ColorPalette.window

    // A symbol of the icon table, tinted.
    component Symbol: IconImage {
        property int size: 14
        sourceSize.width: size
        sourceSize.height: size
        Layout.preferredWidth: size
        Layout.preferredHeight: size
        fillMode: Image.PreserveAspectFit
    }
    // A whole-row link of the sidebar.
    component SidebarLink: AbstractButton {
        id: link
        property string symbol
        property color textColor: ColorPalette.text
        Layout.fillWidth: true
        leftPadding: 14
        rightPadding: 14
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: Rectangle {
            color: link.down ? ColorPalette.faded(ColorPalette.text, 0.08) : link.hovered ? ColorPalette.faded(ColorPalette.text, 0.04) : "transparent"
            border.width: link.visualFocus ? 1 : 0
            border.color: ColorPalette.accent
        }
        contentItem: RowLayout {
            spacing: 6
            Symbol {
                source: link.symbol
                size: 11
                color: ColorPalette.accent
            }
            // Some languages name the feedback page at length: the label takes more lines rather
            // than losing its end.
            Label {
                objectName: link.objectName + "Text"
                Layout.fillWidth: true
                text: link.text
                font.pointSize: Typography.caption
                font.weight: Font.Medium
                color: link.textColor
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
            }
            // Out of the window, toward the end of the line.
            Symbol {
                source: "image://symbol/arrow.up.right"
                mirror: link.mirrored
                size: 9
                color: ColorPalette.secondaryText
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar.
        Rectangle {
            objectName: "sidebar"
            Layout.fillHeight: true
            Layout.minimumWidth: 190
            Layout.preferredWidth: 215
            color: ColorPalette.sunken

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                ListView {
                    id: tabList
                    objectName: "tabList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    topMargin: 12
                    spacing: 2
                    interactive: false
                    keyNavigationEnabled: false
                    focus: true
                    activeFocusOnTab: true
                    model: root.tabs
                    currentIndex: root.selectedIndex
                    // The model's tab moves; the highlight follows it.
                    Keys.onUpPressed: root.selectTab(root.selectedIndex - 1)
                    Keys.onDownPressed: root.selectTab(root.selectedIndex + 1)

                    delegate: ItemDelegate {
                        id: tabRow
                        required property var modelData
                        required property int index
                        readonly property bool selected: tabRow.index === root.selectedIndex
                        readonly property bool emphasized: tabRow.selected && tabList.activeFocus
                        objectName: "tab_" + tabRow.modelData.id
                        x: 8
                        width: ListView.view.width - 16
                        height: 30
                        focusPolicy: Qt.NoFocus
                        leftPadding: 10
                        rightPadding: 10
                        onClicked: {
                            root.selectTab(tabRow.index);
                            tabList.forceActiveFocus();
                        }
                        background: Rectangle {
                            radius: 6
                            color: tabRow.emphasized ? ColorPalette.accent
                                 : tabRow.selected ? ColorPalette.faded(ColorPalette.text, 0.1)
                                 : tabRow.hovered ? ColorPalette.faded(ColorPalette.text, 0.04) : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 8
                            Symbol {
                                source: "image://symbol/" + tabRow.modelData.symbolName
                                size: 15
                                color: tabRow.emphasized ? "white" : ColorPalette.accent
                            }
                            Label {
                                objectName: "tabTitle"
                                Layout.fillWidth: true
                                text: root.tr(tabRow.modelData.titleKey)
                                font.pointSize: Typography.headline
                                color: tabRow.emphasized ? "white" : ColorPalette.text
                                wrapMode: Text.WordWrap
                                horizontalAlignment: Text.AlignLeft
                            }
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: ColorPalette.separator
                }
                SidebarLink {
                    objectName: "feedbackLink"
                    topPadding: 8
                    bottomPadding: 8
                    symbol: "image://symbol/bubble.left.and.exclamationmark.bubble.right"
                    text: root.model.feedbackLinkLabel
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: root.model.feedbackLinkTooltip
                    onClicked: root.model.openFeedbackLink()
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: ColorPalette.separator
                }
                SidebarLink {
                    objectName: "makerLink"
                    topPadding: 9
                    bottomPadding: 9
                    symbol: "image://symbol/sparkles"
                    text: root.tr("nav.maker_link")
                    textColor: ColorPalette.secondaryText
                    onClicked: root.model.openMakerSite()
                }
            }
        }
        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: ColorPalette.separator
        }

        // Detail.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                id: bannerBox
                objectName: "feedbackBanner"
                visible: root.hasBanner
                readonly property bool isError: root.hasBanner && root.banner.isError
                Layout.fillWidth: true
                implicitHeight: bannerRow.implicitHeight + 20
                color: isError ? ColorPalette.fill(ColorPalette.danger) : ColorPalette.fill(ColorPalette.success)

                RowLayout {
                    id: bannerRow
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    anchors.topMargin: 10
                    anchors.bottomMargin: 10
                    spacing: 10
                    Symbol {
                        objectName: "feedbackBannerSymbol"
                        source: bannerBox.isError ? "image://symbol/exclamationmark.triangle.fill"
                                                      : "image://symbol/checkmark.circle.fill"
                        size: 15
                        color: bannerBox.isError ? ColorPalette.danger : ColorPalette.success
                    }
                    Label {
                        objectName: "feedbackBannerMessage"
                        Layout.fillWidth: true
                        text: root.hasBanner ? root.banner.message : ""
                        font.pointSize: Typography.body
                        color: ColorPalette.text
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    AbstractButton {
                        id: bannerClose
                        objectName: "feedbackBannerClose"
                        padding: 3
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                        onClicked: root.model.feedbackBanner = null
                        contentItem: Symbol {
                            source: "image://symbol/xmark"
                            size: 16
                            color: ColorPalette.secondaryText
                        }
                        background: Rectangle {
                            radius: 4
                            color: bannerClose.hovered ? ColorPalette.faded(ColorPalette.text, 0.06) : "transparent"
                            border.width: bannerClose.visualFocus ? 1 : 0
                            border.color: ColorPalette.accent
                        }
                    }
                }
            }

            Loader {
                id: tabContent
                objectName: "tabContent"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Made anew at each switch, from the coordinator's state as it is then.
                sourceComponent: {
                    switch (root.model.selectedTab) {
                    case "folders": return foldersTab;
                    case "history": return historyTab;
                    case "templates": return templatesTab;
                    case "settings": return settingsTab;
                    default: return overviewTab;
                    }
                }
            }
        }
    }

    Component {
        id: overviewTab
        OverviewTabView { model: root.model }
    }
    Component {
        id: foldersTab
        FoldersTabView { model: root.model }
    }
    Component {
        id: historyTab
        HistoryTabView { model: root.model }
    }
    Component {
        id: templatesTab
        TemplatesTabView { model: root.model }
    }
    Component {
        id: settingsTab
        SettingsTabView { model: root.model }
    }
}
