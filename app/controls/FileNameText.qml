import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// A file name on one line. When it does not fit it drops whole words of what it shares with the
// names shown beside it, before and after its distinct part (`distinctStart` to `distinctEnd`),
// keeping that part and the extension, so names that differ only inside still read apart and
// every piece shown reads as words of the name.
Label {
    id: label
    property string name
    property int distinctStart: 0
    property int distinctEnd: label.name.length

    readonly property real room: label.width - label.leftPadding - label.rightPadding
    readonly property bool fits: metrics.advanceWidth(label.name) <= label.room + 0.5
    readonly property string shortened: label.fits ? label.name : label.shorten(label.room)

    // Asks the room of the whole name, whatever it shows now.
    Layout.preferredWidth: metrics.advanceWidth(label.name) + label.leftPadding + label.rightPadding
    maximumLineCount: 1
    wrapMode: Text.NoWrap
    horizontalAlignment: Text.AlignLeft
    // Too narrow even for the distinct part and the extension: the whole name gives way in its middle.
    elide: label.shortened.length > 0 ? Text.ElideNone : Text.ElideMiddle
    text: label.shortened.length > 0 ? label.shortened : label.name

    FontMetrics { id: metrics; font: label.font }

    // Letters and digits of any script make words; all else lies between them.
    function isWordCharacter(character) {
        return character.toLowerCase() !== character.toUpperCase() || (character >= "0" && character <= "9")
            || character.charCodeAt(0) >= 0x2E80
    }

    // The text cut into its words and what lies between them, in order.
    function pieces(text) {
        const found = []
        for (let index = 0; index < text.length; ++index) {
            const word = label.isWordCharacter(text[index])
            if (found.length > 0 && found[found.length - 1].word === word)
                found[found.length - 1].text += text[index]
            else
                found.push({ text: text[index], word: word })
        }
        return found.map(piece => piece.text)
    }

    // The longest form that fits `width`: words kept next to the distinct part on both sides, an
    // ellipsis where words were dropped. Empty when not even the distinct part and the extension fit.
    function shorten(width) {
        const head = label.pieces(label.name.substring(0, label.distinctStart))
        const middle = label.name.substring(label.distinctStart, label.distinctEnd)
        const tailText = label.name.substring(label.distinctEnd)
        const dot = tailText.lastIndexOf(".")
        const extension = dot >= 0 ? tailText.substring(dot) : ""
        const tail = label.pieces(dot >= 0 ? tailText.substring(0, dot) : tailText)
        let best = ""
        for (let kept = head.length; kept >= 0; --kept) {
            let before = head.slice(head.length - kept)
            if (kept < head.length) {
                while (before.length > 0 && !label.isWordCharacter(before[0][0])) before = before.slice(1)
                before = ["\u2026"].concat(before)
            }
            for (let following = tail.length; following >= 0; --following) {
                let after = tail.slice(0, following)
                if (following < tail.length) {
                    while (after.length > 0 && !label.isWordCharacter(after[after.length - 1][0]))
                        after = after.slice(0, after.length - 1)
                    after = after.concat(["\u2026"])
                }
                const text = before.join("") + middle + after.join("") + extension
                if (text.length > best.length && metrics.advanceWidth(text) <= width + 0.5) best = text
            }
        }
        return best
    }
}
