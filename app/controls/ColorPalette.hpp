#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPalette>

namespace quorvex {

// The colours of every window, from one place. They follow the system palette (its window,
// text, base and highlight colours, light or dark); the status colours (success, warning,
// danger and the two category hues) are the application's own. Every text colour is made dark or
// light enough to read at 4.5 : 1 on every surface it is drawn on: the window, a card, a sunken
// fill, a faint fill of the text colour on either, a selected row, and (the accent and status
// colours) a pill, chip or banner of its own colour on any of those.
struct PaletteColors {
    bool dark = false;
    QColor window;
    QColor card;
    // A faint fill on a card or the window: table headers, drop zones, inset panels.
    QColor sunken;
    QColor separator;
    // The outline of a control, a field or a card.
    QColor border;
    QColor text;
    QColor secondaryText;
    QColor disabledText;
    // Fills, selections and focus rings; `onAccent` is text on such a fill.
    QColor accent;
    QColor onAccent;
    // A selected row's fill: the accent at the pill opacity, over the surface below.
    QColor selection;
    // The accent as text: links, borderless buttons, selected labels.
    QColor accentText;
    QColor success;
    QColor warning;
    QColor danger;
    QColor purple;
    QColor teal;

    bool operator==(const PaletteColors&) const = default;
};

class ColorPalette final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor window READ window NOTIFY changed)
    Q_PROPERTY(QColor card READ card NOTIFY changed)
    Q_PROPERTY(QColor sunken READ sunken NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(QColor disabledText READ disabledText NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY changed)
    Q_PROPERTY(QColor selection READ selection NOTIFY changed)
    Q_PROPERTY(QColor accentText READ accentText NOTIFY changed)
    Q_PROPERTY(QColor success READ success NOTIFY changed)
    Q_PROPERTY(QColor warning READ warning NOTIFY changed)
    Q_PROPERTY(QColor danger READ danger NOTIFY changed)
    Q_PROPERTY(QColor purple READ purple NOTIFY changed)
    Q_PROPERTY(QColor teal READ teal NOTIFY changed)
    Q_PROPERTY(double tintOpacity READ tintOpacity CONSTANT)

public:
    // The opacity of a pill's or banner's fill in its own colour.
    static constexpr double pillOpacity = 0.14;
    // The strongest faint fill of the text colour that text is laid on (segment tracks, inset
    // panels, chips that are off).
    static constexpr double faintFillOpacity = 0.08;

    explicit ColorPalette(QObject* parent = nullptr);

    // The colours for that system palette.
    [[nodiscard]] static PaletteColors colorsFor(const QPalette& system);
    [[nodiscard]] const PaletteColors& colors() const { return colors_; }

    [[nodiscard]] bool dark() const { return colors_.dark; }
    [[nodiscard]] QColor window() const { return colors_.window; }
    [[nodiscard]] QColor card() const { return colors_.card; }
    [[nodiscard]] QColor sunken() const { return colors_.sunken; }
    [[nodiscard]] QColor separator() const { return colors_.separator; }
    [[nodiscard]] QColor border() const { return colors_.border; }
    [[nodiscard]] QColor text() const { return colors_.text; }
    [[nodiscard]] QColor secondaryText() const { return colors_.secondaryText; }
    [[nodiscard]] QColor disabledText() const { return colors_.disabledText; }
    [[nodiscard]] QColor accent() const { return colors_.accent; }
    [[nodiscard]] QColor onAccent() const { return colors_.onAccent; }
    [[nodiscard]] QColor selection() const { return colors_.selection; }
    [[nodiscard]] QColor accentText() const { return colors_.accentText; }
    [[nodiscard]] QColor success() const { return colors_.success; }
    [[nodiscard]] QColor warning() const { return colors_.warning; }
    [[nodiscard]] QColor danger() const { return colors_.danger; }
    [[nodiscard]] QColor purple() const { return colors_.purple; }
    [[nodiscard]] QColor teal() const { return colors_.teal; }
    [[nodiscard]] double tintOpacity() const { return pillOpacity; }

    // The colour at that opacity.
    [[nodiscard]] static QColor tinted(const QColor& colour, double opacity);
    Q_INVOKABLE [[nodiscard]] QColor faded(const QColor& colour, double opacity) const;
    // The text on a fill of that colour (a prominent button tinted with a status colour): the
    // accent's own text on the accent, else white or black, whichever reads better.
    Q_INVOKABLE [[nodiscard]] QColor textOn(const QColor& fill) const { return textOn(colors_, fill); }
    [[nodiscard]] static QColor textOn(const PaletteColors& colors, const QColor& fill);
    // The fill of a pill or banner whose text is `tint`.
    Q_INVOKABLE [[nodiscard]] QColor fill(const QColor& tint) const { return faded(tint, pillOpacity); }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    PaletteColors colors_;
};

}  // namespace quorvex
