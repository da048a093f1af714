import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A block of a page on a rounded panel across the whole width: an optional heading of symbol and
// text, then the content in a column. Plain cards sit grey on the page; raised ones are white and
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
    color: card.raised ? Qt.rgba(1, 1, 1, 0.78) : "#f5f5f7"
    border.width: 1
    border.color: Qt.rgba(0, 0, 0, 0.06)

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
                size: 15
                color: "#1d1d1f"
            }
            Label {
                objectName: card.objectName + "Heading"
                text: card.title
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: "#1d1d1f"
            }
        }
    }
}
