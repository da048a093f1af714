import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// A block of a page on a rounded panel across the whole width: an optional heading of symbol and
// text, then the content in a column. Every card has the palette's card colour; raised ones are
// roomier, as the settings cards are.
Rectangle {
    id: card
    property string title
    property string symbol
    property bool raised: false
    property int horizontalInset: card.raised ? 16 : 12
    property int verticalInset: card.raised ? 16 : 8
    property int spacing: card.raised ? 10 : 8
    default property alias content: column.data

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 2 * card.horizontalInset
    implicitHeight: column.implicitHeight + 2 * card.verticalInset
    radius: card.raised ? 12 : 10
    color: ColorPalette.card
    border.width: 1
    border.color: ColorPalette.separator

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: card.horizontalInset
        anchors.rightMargin: card.horizontalInset
        anchors.topMargin: card.verticalInset
        anchors.bottomMargin: card.verticalInset
        spacing: card.spacing

        RowLayout {
            visible: card.title.length > 0
            spacing: 6
            SymbolImage {
                visible: card.symbol.length > 0
                symbol: card.symbol
                size: heading.fontInfo.pixelSize + 2
                color: ColorPalette.text
            }
            Label {
                id: heading
                objectName: card.objectName + "Heading"
                text: card.title
                font.pointSize: Typography.headline
                font.weight: Font.DemiBold
                color: ColorPalette.text
            }
        }
    }
}
