#include "app/widgets/PaneFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {

// Characters without a glyph of their own in Latin-1: the C0 controls, DEL
// and the C1 controls.
bool IsControl(char32_t Code) {
    return Code < 0x20 || (Code >= 0x7f && Code <= 0x9f);
}

} // namespace

void TPaneFont::Update(const QFont& Base) {
    const int PixelSize = Base.pixelSize() > 0 ? Base.pixelSize() : QFontInfo(Base).pixelSize();
    DrawFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    DrawFont.setPixelSize(std::max(1, PixelSize));
    DrawFont.setKerning(false);

    const QFontMetricsF Metrics(DrawFont);
    CellHeight = std::max(1, static_cast<int>(std::ceil(Metrics.lineSpacing())));
    FontAscent = Metrics.ascent();
    RawFont = QRawFont::fromFont(DrawFont);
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

quint32 TPaneFont::Glyph(char32_t Code) const {
    if (Code < 0x100) return Latin1Glyphs[Code];
    if (const auto Known = GlyphCache.find(Code); Known != GlyphCache.end()) return Known->second;
    const QList<quint32> Indexes = RawFont.glyphIndexesForString(Shown(Code));
    const quint32 Found = Indexes.isEmpty() ? 0 : Indexes[0];
    GlyphCache.emplace(Code, Found);
    return Found;
}

QString TPaneFont::Shown(char32_t Code) const {
    if (Code < 0x100) return QString(Latin1[Code]);
    QString Text;
    Text += QChar::fromUcs4(Code);
    return Text;
}
