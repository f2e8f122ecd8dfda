#pragma once
// The font a text pane draws in and the grid it draws on: a fixed-pitch
// font at the pane's pixel size, a column as wide as its widest printable
// ASCII glyph, and the glyph every character is drawn with.
#include <QFont>
#include <QRawFont>
#include <QString>

#include <array>
#include <unordered_map>

class TPaneFont {
public:
    // The system's fixed-pitch font at Base's pixel size.
    void Update(const QFont& Base);

    const QFont& Font() const { return DrawFont; }
    // Valid when the font's glyphs can be drawn by index; otherwise
    // characters are drawn as text.
    const QRawFont& Raw() const { return RawFont; }
    qreal ColumnWidth() const { return CellWidth; }
    int LineHeight() const { return CellHeight; }
    qreal Ascent() const { return FontAscent; }

    // The glyph a character is drawn with: control characters as the
    // replacement character, the soft hyphen visibly, so that every
    // character fills its column.
    quint32 Glyph(char32_t Code) const;
    // The same as text, for a font without glyph indexes.
    QString Shown(char32_t Code) const;

private:
    QFont DrawFont;
    QRawFont RawFont;
    // What each character below U+0100 is drawn as.
    std::array<QChar, 256> Latin1{};
    std::array<quint32, 256> Latin1Glyphs{};
    mutable std::unordered_map<char32_t, quint32> GlyphCache;
    qreal CellWidth = 8;
    int CellHeight = 16;
    qreal FontAscent = 12;
};
