#include "app/widgets/PaneFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

namespace {

// Characters without a glyph of their own in Latin-1: the C0 controls, DEL
// and the C1 controls.
bool IsControl(char32_t Code) {
    return Code < 0x20 || (Code >= 0x7f && Code <= 0x9f);
}

// The control pictures the pane can draw, U+2400 to U+2421, by the names
// they picture.
constexpr char32_t kFirstPicture = 0x2400;
// An entry's place is its distance from U+2400: ESC is entry 27, so it belongs to U+241B.
constexpr const char* kPictureNames[] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",  "VT",
    "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
    "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP",  "DEL"};

const char* PictureName(char32_t Code) {
    if (Code < kFirstPicture || Code - kFirstPicture >= std::size(kPictureNames)) return nullptr;
    return kPictureNames[Code - kFirstPicture];
}

// Whether Font's own face (not a face Qt falls back to) has a glyph for
// every printable ASCII character.
bool DrawsAscii(const QFont& Font) {
    const QRawFont Raw = QRawFont::fromFont(Font);
    if (!Raw.isValid()) return false;
    QString Ascii;
    for (char16_t Code = 0x20; Code < 0x7f; ++Code)
        Ascii += QChar(Code);
    const QList<quint32> Indexes = Raw.glyphIndexesForString(Ascii);
    if (Indexes.size() != Ascii.size()) return false;
    for (qsizetype I = 0; I < Indexes.size(); ++I)
        if (Indexes[I] == 0 || !Raw.supportsCharacter(Ascii[I])) return false;
    return true;
}

// Fixed-pitch families with the Latin letters, in the order the pane takes
// them when the system's fixed-pitch font names none of its own.
constexpr const char* kKnownFamilies[] = {
    "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Noto Mono",     "Ubuntu Mono",
    "Cousine",          "Courier New",     "Nimbus Mono PS", "Nimbus Mono L", "FreeMono",
};

// The generic families that fontconfig resolves by its own rules (Qt lists
// the first three among the installed ones).
bool IsGeneric(const QString& Family) {
    static const QStringList Generic = {
        QStringLiteral("monospace"),  QStringLiteral("sans serif"), QStringLiteral("serif"),
        QStringLiteral("sans-serif"), QStringLiteral("sans"),       QStringLiteral("mono"),
        QStringLiteral("system-ui"),  QStringLiteral("cursive"),    QStringLiteral("fantasy")};
    return Generic.contains(Family.trimmed(), Qt::CaseInsensitive);
}

// The pane's font, the same whatever the locale. A generic family such as
// "monospace" is resolved by fontconfig, whose match follows the locale's
// language: under ja_JP.UTF-8 it may be a Japanese face without a single
// Latin letter, which would draw every ASCII character as a box. So the
// system's fixed-pitch font is taken only when it names a family of its
// own (a desktop's setting); otherwise the first family of kKnownFamilies
// installed, then any installed fixed-pitch family with Latin, in the font
// database's order; each only when its face draws all of ASCII.
QFont ChooseFont() {
    const QFont System = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const auto Usable = [&System](const QString& Family) {
        QFont Font = System;
        Font.setFamilies({Family});
        Font.setStyleHint(QFont::TypeWriter);
        return DrawsAscii(Font) ? std::optional<QFont>(Font) : std::nullopt;
    };
    const QStringList Installed = QFontDatabase::families();
    if (!IsGeneric(System.family()) && Installed.contains(System.family(), Qt::CaseInsensitive) &&
        DrawsAscii(System))
        return System;
    for (const char* Family : kKnownFamilies)
        if (Installed.contains(QLatin1String(Family), Qt::CaseInsensitive))
            if (std::optional<QFont> Font = Usable(QString::fromLatin1(Family))) return *Font;
    for (const QString& Family : Installed)
        if (!IsGeneric(Family) && QFontDatabase::isFixedPitch(Family) &&
            QFontDatabase::writingSystems(Family).contains(QFontDatabase::Latin))
            if (std::optional<QFont> Font = Usable(Family)) return *Font;
    // No fixed-pitch family draws ASCII: any that does, then the system's.
    for (const QString& Family : Installed)
        if (!IsGeneric(Family) &&
            QFontDatabase::writingSystems(Family).contains(QFontDatabase::Latin))
            if (std::optional<QFont> Font = Usable(Family)) return *Font;
    return System;
}

} // namespace

std::optional<TPaneFont::TFound> TPaneFont::LayoutFallback(const QFont& Font, char32_t Code) {
    QTextLayout Layout(QString::fromUcs4(&Code, 1), Font);
    Layout.beginLayout();
    Layout.createLine();
    Layout.endLayout();
    for (const QGlyphRun& Run : Layout.glyphRuns()) {
        const QList<quint32> Indexes = Run.glyphIndexes();
        // Index 0 is a font's missing-glyph box, so a run that starts with it is no find.
        if (!Indexes.isEmpty() && Indexes[0] != 0 && Run.rawFont().supportsCharacter(Code))
            return TFound{Run.rawFont(), Indexes[0]};
    }
    return std::nullopt;
}

// RawFonts starts with one invalid font, so that element 0 can be read before the first Update.
TPaneFont::TPaneFont() : Fallback(&TPaneFont::LayoutFallback), RawFonts(1) {}

void TPaneFont::SetFallback(TFallback NewFallback) {
    Fallback = std::move(NewFallback);
    // Only the pane's own font stays; cached glyphs could name fallback fonts that are now gone,
    // so the cache goes too.
    RawFonts.resize(1);
    GlyphCache.clear();
}

void TPaneFont::Update(const QFont& Base) {
    const int PixelSize = Base.pixelSize() > 0 ? Base.pixelSize() : QFontInfo(Base).pixelSize();
    DrawFont = ChooseFont();
    DrawFont.setPixelSize(std::max(1, PixelSize));
    DrawFont.setKerning(false);

    const QFontMetricsF Metrics(DrawFont);
    CellHeight = std::max(1, static_cast<int>(std::ceil(Metrics.lineSpacing())));
    FontAscent = Metrics.ascent();
    RawFonts.assign(1, QRawFont::fromFont(DrawFont));
    const QRawFont& RawFont = RawFonts[0];
    GlyphCache.clear();

    const bool HasReplacement = RawFont.isValid() && RawFont.supportsCharacter(QChar(0xfffd));
    for (char32_t Code = 0; Code < 256; ++Code)
        Latin1[Code] = IsControl(Code) ? (HasReplacement ? QChar(0xfffd) : QChar(u'?'))
                       : Code == 0xad  ? QChar(u'-')
                                       : QChar(static_cast<char16_t>(Code));

    CellWidth = Metrics.horizontalAdvance(QChar(u'M'));
    if (RawFont.isValid()) {
        QString All;
        for (const QChar C : Latin1)
            All += C;
        const QList<quint32> Indexes = RawFont.glyphIndexesForString(All);
        for (qsizetype Code = 0; Code < 256 && Code < Indexes.size(); ++Code)
            Latin1Glyphs[static_cast<std::size_t>(Code)] = Indexes[Code];
        // The widest printable ASCII glyph sets the column, so that no glyph
        // runs into the next even if the font is not quite fixed-pitch.
        const QList<QPointF> Advances = RawFont.advancesForGlyphIndexes(Indexes.mid(0x20, 0x5f));
        CellWidth = 0;
        for (const QPointF& Advance : Advances)
            CellWidth = std::max(CellWidth, Advance.x());
        FontAscent = RawFont.ascent();
    }
    if (CellWidth <= 0) CellWidth = 1;
}

TPaneGlyph TPaneFont::Glyph(char32_t Code) const {
    // A Latin-1 character the pane's font lacks is looked for like any
    // other; a control character is the replacement character or "?".
    if (Code < 0x100 && (Latin1Glyphs[Code] != 0 || IsControl(Code) || !RawFonts[0].isValid()))
        return {TPaneGlyph::TSource::Font, 0, Latin1Glyphs[Code]};
    if (const auto Known = GlyphCache.find(Code); Known != GlyphCache.end()) return Known->second;
    TPaneGlyph Found;
    const QRawFont& Own = RawFonts[0];
    if (Own.isValid() && Own.supportsCharacter(Code)) {
        const QList<quint32> Indexes = Own.glyphIndexesForString(Shown(Code));
        Found.Index = Indexes.isEmpty() ? 0 : Indexes[0];
    } else if (std::optional<TFound> Other =
                   Own.isValid() ? Fallback(DrawFont, Code) : std::nullopt) {
        const auto Known = std::find(RawFonts.begin(), RawFonts.end(), Other->Font);
        Found.Font = static_cast<int>(Known - RawFonts.begin());
        if (Known == RawFonts.end()) RawFonts.push_back(Other->Font);
        Found.Index = Other->Index;
    } else if (PictureName(Code)) {
        Found.Source = TPaneGlyph::TSource::Drawn;
    }
    GlyphCache.emplace(Code, Found);
    return Found;
}

QString TPaneFont::Shown(char32_t Code) const {
    if (Code < 0x100) return QString(Latin1[Code]);
    QString Text;
    // A code above U+FFFF becomes two UTF-16 units.
    Text += QChar::fromUcs4(Code);
    return Text;
}

// The picture's letters from the cell's top left to its bottom right, as
// the control pictures of fonts show them, in a small condensed cut of the
// pane's font.
void TPaneFont::DrawSymbol(QPainter& Painter, QPointF At, char32_t Code) const {
    const char* Name = PictureName(Code);
    if (!Name) return;
    const auto Count = static_cast<int>(std::strlen(Name));
    QFont Small = DrawFont;
    Small.setPixelSize(std::max(5, static_cast<int>(std::lround(CellHeight * 0.45))));
    Small.setStretch(QFont::SemiCondensed);
    const QFontMetricsF Metrics(Small);
    // The room the letters' top left corners move over.
    const qreal Widest = Metrics.horizontalAdvance(QStringLiteral("W"));
    // With a cell 9 wide, a W 5 wide and three letters, each letter starts (9 - 5) / 2 = 2 further
    // right.
    const qreal Across = Count > 1 ? std::max<qreal>(0, CellWidth - Widest) / (Count - 1) : 0;
    const qreal Down = Count > 1 ? (CellHeight - Metrics.height()) / (Count - 1) : 0;
    Painter.save();
    Painter.setFont(Small);
    for (int I = 0; I < Count; ++I)
        Painter.drawText(QPointF(At.x() + I * Across, At.y() + Metrics.ascent() + I * Down),
                         QString(QLatin1Char(Name[I])));
    Painter.restore();
}
