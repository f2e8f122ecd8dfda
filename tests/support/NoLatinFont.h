/*
 * Assembles a whole TrueType file in memory: each table is written big-endian into a buffer of its
 * own, then a directory with checksums and offsets is put before the padded tables. The tables
 * depend on one another: the glyph count of 2 has to agree in maxp, hhea, hmtx and loca, and loca
 * is computed from the finished glyf. The caller gets the file's bytes and decides where they go.
 */
#pragma once
// A TrueType font made at run time that has one glyph, for U+3042 (HIRAGANA
// LETTER A), and none for any Latin letter: what a Japanese face that leaves
// Latin to other fonts looks like to a program that asks it for ASCII.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ombrel::test {

inline std::string NoLatinFont(const std::string& Family) {
    struct TBytes {
        std::string B;
        // High byte first. Negative values are passed as 0x10000 minus their size: 0x10000 - 200
        // is written as FF38, which reads back as -200.
        TBytes& U16(unsigned V) {
            B += static_cast<char>((V >> 8) & 0xff);
            B += static_cast<char>(V & 0xff);
            return *this;
        }
        TBytes& U32(uint32_t V) { return U16(V >> 16).U16(V & 0xffff); }
        TBytes& Zeros(std::size_t N) {
            B.append(N, '\0');
            return *this;
        }
    };
    constexpr unsigned kCode = 0x3042;

    TBytes Head;
    Head.U32(0x00010000).U32(0x00010000).U32(0).U32(0x5F0F3CF5).U16(0x000B).U16(1000);
    Head.Zeros(16); // created, modified
    // The last but one value, 0, selects the short loca format, whose entries are offsets divided
    // by 2.
    Head.U16(0).U16(0).U16(800).U16(800).U16(0).U16(8).U16(2).U16(0).U16(0);

    TBytes Hhea;
    Hhea.U32(0x00010000).U16(800).U16(0x10000 - 200).U16(0).U16(1000).U16(0).U16(0).U16(800);
    Hhea.U16(1).U16(0).U16(0).Zeros(8).U16(0).U16(2);

    TBytes Maxp;
    Maxp.U32(0x00010000).U16(2).U16(3).U16(1).U16(0).U16(0).U16(2).Zeros(16);

    TBytes Hmtx;
    Hmtx.U16(1000).U16(0).U16(1000).U16(0);

    // Glyph 0 is empty; glyph 1 a triangle.
    TBytes Glyf;
    Glyf.U16(1).U16(0).U16(0).U16(800).U16(800).U16(2).U16(0);
    Glyf.B += "\x01\x01\x01";
    // Coordinates are steps from the point before: x goes 0, +800, -400 and y 0, 0, +800, which
    // gives (0,0), (800,0), (400,800).
    Glyf.U16(0).U16(800).U16(0x10000 - 400).U16(0).U16(0).U16(800);
    // Short loca offsets can only name even positions: 14 + 3 + 12 = 29 bytes get one zero and
    // become 30.
    Glyf.Zeros(Glyf.B.size() % 2);

    TBytes Loca;
    // Entries 0, 0, 15: glyph 0 spans nothing, glyph 1 the bytes 0 to 30.
    Loca.U16(0).U16(0).U16(static_cast<unsigned>(Glyf.B.size() / 2));

    TBytes Cmap;
    Cmap.U16(0).U16(1).U16(3).U16(1).U32(12);
    Cmap.U16(4).U16(32).U16(0).U16(4).U16(4).U16(1).U16(0);
    Cmap.U16(kCode).U16(0xFFFF).U16(0).U16(kCode).U16(0xFFFF);
    // The delta is added modulo 65536: 0x3042 + 0xCFBF = 0x10001, so glyph 1. The closing segment
    // maps 0xFFFF + 1 to glyph 0.
    Cmap.U16((0x10000 + 1 - kCode) & 0xffff).U16(1).U16(0).U16(0);

    const std::vector<std::pair<unsigned, std::string>> Names = {
        {1, Family}, {2, "Regular"}, {4, Family}, {6, "OmbrelNoLatin"}};
    TBytes Name;
    TBytes Strings;
    Name.U16(0)
        .U16(static_cast<unsigned>(Names.size()))
        .U16(static_cast<unsigned>(6 + 12 * Names.size()));
    for (const auto& [Id, Text] : Names) {
        const std::size_t At = Strings.B.size();
        // Each byte becomes one UTF-16 unit, so Family has to be ASCII.
        for (const char C : Text)
            Strings.U16(static_cast<unsigned char>(C));
        Name.U16(3).U16(1).U16(0x409).U16(Id).U16(static_cast<unsigned>(Text.size() * 2));
        Name.U16(static_cast<unsigned>(At));
    }
    Name.B += Strings.B;

    TBytes Post;
    Post.U32(0x00030000).U32(0).U16(0x10000 - 100).U16(50).U32(0).Zeros(16);

    // The tables in the order of their tags, each at a multiple of 4.
    const std::vector<std::pair<const char*, const std::string*>> Tables = {
        {"cmap", &Cmap.B}, {"glyf", &Glyf.B}, {"head", &Head.B},
        {"hhea", &Hhea.B}, {"hmtx", &Hmtx.B}, {"loca", &Loca.B},
        {"maxp", &Maxp.B}, {"name", &Name.B}, {"post", &Post.B}};
    TBytes Font;
    // The search fields follow from the 9 tables: 8 * 16 = 128, log2 of 8 = 3, 9 * 16 - 128 = 16.
    // Another table count needs other numbers.
    Font.U32(0x00010000).U16(static_cast<unsigned>(Tables.size())).U16(128).U16(3).U16(16);
    std::size_t Offset = 12 + 16 * Tables.size();
    std::string Data;
    for (const auto& [Tag, Bytes] : Tables) {
        std::string Padded = *Bytes;
        // The outer remainder keeps a table that already fits from gaining 4 bytes; 30 bytes gain
        // 2.
        Padded.append((4 - Padded.size() % 4) % 4, '\0');
        uint32_t Sum = 0;
        for (std::size_t I = 0; I < Padded.size(); I += 4)
            Sum += (static_cast<uint32_t>(static_cast<unsigned char>(Padded[I])) << 24) |
                   (static_cast<uint32_t>(static_cast<unsigned char>(Padded[I + 1])) << 16) |
                   (static_cast<uint32_t>(static_cast<unsigned char>(Padded[I + 2])) << 8) |
                   static_cast<uint32_t>(static_cast<unsigned char>(Padded[I + 3]));
        Font.B += Tag;
        // The directory gives the unpadded length, while Offset moves on by the padded one,
        // starting at 12 + 16 * 9 = 156.
        Font.U32(Sum).U32(static_cast<uint32_t>(Offset)).U32(static_cast<uint32_t>(Bytes->size()));
        Offset += Padded.size();
        Data += Padded;
    }
    return Font.B + Data;
}

} // namespace ombrel::test
