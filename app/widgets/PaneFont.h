#pragma once
// The font a text pane draws in and the grid it draws on: a fixed-pitch
// font at the pane's pixel size, a column as wide as its widest printable
// ASCII glyph, and the glyph every character is drawn with.
//
// A character the pane's font lacks is drawn in the font Qt's own text
// layout falls back to for it; the control pictures (U+2400 to U+2421, the
// "Show control bytes" symbols) that no font has are drawn by the pane
// itself; anything else no font has is the font's missing-glyph box.
#include <QFont>
#include <QRawFont>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class QPainter;

// Where the glyph of a character comes from.
struct TPaneGlyph {
    enum class TSource { Font, Drawn };
    TSource Source = TSource::Font;
    // For a font's glyph: the font (0 the pane's own, see TPaneFont::Fonts)
    // and the glyph's index in it (0 the font's missing-glyph box).
    int Font = 0;
    quint32 Index = 0;
    friend bool operator==(const TPaneGlyph&, const TPaneGlyph&) = default;
};

class TPaneFont {
public:
    // A font that has a glyph for Code other than Font, with the glyph's
    // index, or nothing.
    struct TFound {
        QRawFont Font;
        quint32 Index;
    };
    using TFallback = std::function<std::optional<TFound>(const QFont& Font, char32_t Code)>;
    // What Qt's text layout draws Code with in Font, when that is a font
    // with the character.
    static std::optional<TFound> LayoutFallback(const QFont& Font, char32_t Code);

    TPaneFont();
    // A fixed-pitch font that draws all of ASCII, chosen the same under
    // every locale (see PaneFont.cpp), at Base's pixel size.
    void Update(const QFont& Base);
    // Where fonts for the characters the pane's font lacks are found:
    // LayoutFallback unless set.
    void SetFallback(TFallback Fallback);

    const QFont& Font() const { return DrawFont; }
    // The pane's own font first, then each fallback font as first used.
    // The pane's own is valid when its glyphs can be drawn by index;
    // otherwise characters are drawn as text.
    const std::vector<QRawFont>& Fonts() const { return RawFonts; }
    const QRawFont& Raw() const { return RawFonts[0]; }
    qreal ColumnWidth() const { return CellWidth; }
    int LineHeight() const { return CellHeight; }
    qreal Ascent() const { return FontAscent; }

    // The glyph a character is drawn with: control characters below U+0100
    // as the replacement character, the soft hyphen visibly, so that every
    // character fills its column.
    TPaneGlyph Glyph(char32_t Code) const;
    // The same as text, for a font without glyph indexes.
    QString Shown(char32_t Code) const;
    // Draws a symbol of the pane's own into the cell whose top left is At,
    // in the painter's pen.
    void DrawSymbol(QPainter& Painter, QPointF At, char32_t Code) const;

private:
    TFallback Fallback;
    QFont DrawFont;
    mutable std::vector<QRawFont> RawFonts;
    // What each character below U+0100 is drawn as.
    std::array<QChar, 256> Latin1{};
    std::array<quint32, 256> Latin1Glyphs{};
    mutable std::unordered_map<char32_t, TPaneGlyph> GlyphCache;
    qreal CellWidth = 8;
    int CellHeight = 16;
    qreal FontAscent = 12;
};
