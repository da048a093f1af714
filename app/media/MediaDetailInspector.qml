import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// Everything known about one image: the header card with its badge and actions, the filter, and
// its entries by category under the map card of its position, or the clean state.
ColumnLayout {
    id: inspector
    required property MediaToolsViewModel model
    property var summary: ({})
    objectName: "detailInspector"
    spacing: 10

    readonly property var entries: inspector.summary.entries || []
    readonly property bool hasPosition: inspector.summary.gpsLatitude !== undefined
                                        && inspector.summary.gpsLongitude !== undefined
    readonly property bool showsMap: inspector.hasPosition && inspector.model.inspector.metadataFilter !== "general"
    // Read through the filter, so a new filter regroups at once.
    readonly property var groups: {
        inspector.model.inspector.metadataFilter;  // regroup when the filter changes
        return inspector.model.inspector.filteredGroupedEntries(inspector.summary.filePath || "");
    }
    readonly property bool showsList: inspector.groups.length > 0 || inspector.showsMap
    // The badge under the name: the first rule that applies.
    readonly property var badge: inspector.summary.gpsSummary !== undefined
                                 ? { kind: "gps", text: inspector.summary.gpsSummary, symbol: "location.fill", tint: ColorPalette.danger }
                                 : inspector.summary.cameraDescription !== undefined
                                   ? { kind: "camera", text: inspector.summary.cameraDescription, symbol: "camera", tint: ColorPalette.warning }
                                   : !inspector.summary.hasSensitiveMetadata
                                     ? { kind: "clean", text: inspector.model.t("exif.badge.clean"), symbol: "checkmark.seal.fill", tint: ColorPalette.success }
                                     : { kind: "none", text: "", symbol: "", tint: ColorPalette.secondaryText }

    // The value with no break between a number and what follows it.
    function wholeValue(value) {
        return String(value).replace(/(\d[°′″"']?) /g, "$1\u00a0");
    }

    function categoryTint(category) {
        switch (category) {
        case "gps": return ColorPalette.danger;
        case "camera": return ColorPalette.warning;
        case "device": return ColorPalette.accentText;
        case "author": return ColorPalette.purple;
        case "makerNotes": return ColorPalette.teal;
        default: return ColorPalette.success;
        }
    }

    // Header card.
    Rectangle {
        objectName: "inspectorHeader"
        Layout.fillWidth: true
        implicitHeight: headerRow.implicitHeight + 20
        radius: 10
        color: ColorPalette.faded(ColorPalette.text, 0.05)

        RowLayout {
            id: headerRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 12

            MediaThumbnail {
                objectName: "inspectorThumbnail"
                model: inspector.model
                path: inspector.summary.filePath || ""
                side: 56
                radius: 8
                borderOpacity: 0.12
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Label {
                    objectName: "inspectorName"
                    Layout.fillWidth: true
                    text: inspector.summary.fileName || ""
                    font.pointSize: Typography.body
                    font.weight: Font.DemiBold
                    color: ColorPalette.text
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignLeft
                }
                Label {
                    objectName: "inspectorImageLine"
                    Layout.fillWidth: true
                    text: inspector.model.imageLine(inspector.summary.pixelWidth || 0, inspector.summary.pixelHeight || 0,
                                                    inspector.summary.fileSize || 0)
                    font.pointSize: Typography.caption
                    color: ColorPalette.secondaryText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignLeft
                }
                RowLayout {
                    objectName: "privacyBadge"
                    Layout.fillWidth: true
                    visible: inspector.badge.kind !== "none"
                    spacing: 4
                    SymbolImage {
                        symbol: inspector.badge.symbol
                        size: 10
                        color: inspector.badge.tint
                    }
                    Label {
                        objectName: "privacyBadgeText"
                        Layout.fillWidth: true
                        text: inspector.wholeValue(inspector.badge.text)
                        font.pointSize: Typography.caption
                        font.weight: inspector.badge.kind === "clean" ? Font.DemiBold : Font.Medium
                        color: inspector.badge.tint
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignTop | Qt.AlignRight
                spacing: 6
                ControlButton {
                    objectName: "copyReportButton"
                    Layout.alignment: Qt.AlignRight
                    text: inspector.model.t("exif.action.copy_report")
                    symbol: "doc.on.doc"
                    controlSize: "mini"
                    onClicked: inspector.model.inspector.copyEXIFReport(inspector.summary.filePath)
                }
                ControlButton {
                    objectName: "openMapButton"
                    Layout.alignment: Qt.AlignRight
                    visible: inspector.hasPosition
                    text: inspector.model.t("exif.action.open_map")
                    symbol: "map.fill"
                    controlSize: "mini"
                    tinted: true
                    tint: ColorPalette.danger
                    onClicked: inspector.model.mapLinks.openLocationInMaps(inspector.summary.filePath)
                }
            }
        }
    }

    SegmentedPicker {
        objectName: "filterPicker"
        Layout.fillWidth: true
        segmentHeight: 20
        options: [
            { value: "all", text: inspector.model.t("exif.filter.all", [inspector.entries.length]) },
            { value: "sensitive", text: inspector.model.t("exif.filter.sensitive",
                                                           [inspector.entries.filter(entry => entry.isSensitive).length]) },
            { value: "general", text: inspector.model.t("exif.filter.general",
                                                         [inspector.entries.filter(entry => !entry.isSensitive).length]) }
        ]
        current: inspector.model.inspector.metadataFilter
        onChosen: value => inspector.model.inspector.metadataFilter = value
    }

    // The entries under the map card.
    ScrollView {
        id: entryList
        objectName: "entryList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: inspector.showsList
        clip: true
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ColumnLayout {
            width: entryList.availableWidth - 4
            spacing: 10

            Loader {
                objectName: "mapCardLoader"
                Layout.fillWidth: true
                active: inspector.showsMap
                visible: active
                sourceComponent: MediaMapCard {
                    model: inspector.model
                    summary: inspector.summary
                }
            }
            Repeater {
                model: inspector.groups
                delegate: ColumnLayout {
                    id: section
                    required property var modelData
                    readonly property color tint: inspector.categoryTint(modelData.category)
                    objectName: "section_" + modelData.category
                    Layout.fillWidth: true
                    spacing: 4

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.bottomMargin: 2
                        spacing: 6
                        SymbolImage {
                            symbol: inspector.model.inspector.categorySymbol(section.modelData.category)
                            size: 11
                            color: section.tint
                        }
                        Label {
                            objectName: "sectionTitle_" + section.modelData.category
                            text: inspector.model.inspector.categoryTitle(section.modelData.category)
                            font.pointSize: Typography.caption
                            font.weight: Font.Bold
                            color: section.tint
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        Capsule {
                            objectName: "sectionStatus_" + section.modelData.category
                            text: inspector.model.t(section.modelData.category === "general" ? "exif.status.kept"
                                                                                             : "exif.status.will_strip")
                            tint: section.tint
                            horizontalPadding: 6
                            verticalPadding: 2
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: rows.implicitHeight
                        radius: 7
                        clip: true
                        color: "transparent"
                        border.width: 1
                        border.color: ColorPalette.faded(ColorPalette.text, 0.07)
                        ColumnLayout {
                            id: rows
                            width: parent.width
                            spacing: 0
                            Repeater {
                                model: section.modelData.entries
                                delegate: Rectangle {
                                    id: entryRow
                                    required property var modelData
                                    required property int index
                                    objectName: "entry_" + modelData.id
                                    Layout.fillWidth: true
                                    implicitHeight: entryContent.implicitHeight + 8
                                    color: index % 2 === 0 ? ColorPalette.faded(ColorPalette.text, 0.03) : "transparent"
                                    RowLayout {
                                        id: entryContent
                                        anchors.fill: parent
                                        anchors.leftMargin: 8
                                        anchors.rightMargin: 8
                                        anchors.topMargin: 4
                                        anchors.bottomMargin: 4
                                        spacing: 10
                                        Label {
                                            Layout.preferredWidth: 145
                                            Layout.minimumWidth: 145
                                            Layout.maximumWidth: 145
                                            Layout.alignment: Qt.AlignTop
                                            text: entryRow.modelData.key
                                            font.pointSize: Typography.caption
                                            color: ColorPalette.secondaryText
                                            // A field's name: its end tells fields apart as much as its start.
                                            elide: Text.ElideMiddle
                                            maximumLineCount: 1
                                            horizontalAlignment: Text.AlignLeft
                                        }
                                        TextEdit {
                                            objectName: "entryValue"
                                            Layout.fillWidth: true
                                            Layout.alignment: Qt.AlignTop
                                            // A number keeps its unit ("121 KB", "48.85840° N").
                                            text: inspector.wholeValue(entryRow.modelData.value)
                                            readOnly: true
                                            selectByMouse: true
                                            activeFocusOnTab: false
                                            // Words wrap whole; only a long run without spaces (a
                                            // digest, an identifier) breaks where the row ends.
                                            wrapMode: /\S{25,}/.test(text) ? TextEdit.WrapAnywhere : TextEdit.Wrap
                                            // Arabic letters join only in the window's font: a
                                            // monospaced one draws them apart.
                                            font.family: /[\u0600-\u06FF\u0750-\u077F\uFB50-\uFDFF\uFE70-\uFEFF]/.test(text)
                                                         ? Qt.application.font.family : "DejaVu Sans Mono"
                                            font.pointSize: Typography.caption
                                            color: ColorPalette.text
                                            horizontalAlignment: Text.AlignLeft
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // Nothing to list under this filter.
    ColumnLayout {
        objectName: "cleanState"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: !inspector.showsList
        spacing: 8
        Item {
            Layout.fillHeight: true
        }
        SymbolImage {
            Layout.alignment: Qt.AlignHCenter
            symbol: "checkmark.shield.fill"
            size: 28
            color: ColorPalette.success
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: inspector.model.t("exif.badge.clean")
            font.pointSize: Typography.body
            font.weight: Font.Medium
            color: ColorPalette.secondaryText
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
