// The pane's font whatever the locale: every printable character of
// Latin-1 gets a glyph of a font that has it, and the pane chooses the same
// family under C.UTF-8 and ja_JP.UTF-8 (where fontconfig's match for a
// generic family may prefer a Japanese font that has no Latin letters). The
// locales are tried in a child process of this test program, started with
// the locale in its environment; the glyphs are checked against whatever
// fonts the machine has.
#include "tests/app/widgets/TextPaneFixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRawFont>

#include <string>

namespace {

// Every printable character below U+0100, with the control characters'
// stand-in and the soft hyphen drawn visibly.
std::string Latin1Printable() {
    std::string Text;
    for (int Code = 0x20; Code < 0x100; ++Code)
        if (Code < 0x7f || Code >= 0xa0) Text += static_cast<char>(Code);
    return Text;
}

// What the child says of the family its pane chose.
constexpr char kFamilyMark[] = "pane family: ";

} // namespace

TEST_F(TextPaneTest, EveryPrintableLatin1CharacterGetsAGlyphOfAFontThatHasIt) {
    const std::string Text = Latin1Printable();
    Pane->SetText(Text);
    for (int64_t At = 0; At < Pane->Size(); ++At) {
        const auto Code = static_cast<char32_t>(static_cast<unsigned char>(Text[At]));
        const TPaneGlyph Glyph = Pane->CellGlyph({0, At});
        ASSERT_EQ(Glyph.Source, TPaneGlyph::TSource::Font) << static_cast<unsigned>(Code);
        const QRawFont& Font = Pane->PaneFont().Fonts()[static_cast<std::size_t>(Glyph.Font)];
        // The soft hyphen is drawn as a hyphen.
        const char32_t Drawn = Code == 0xad ? U'-' : Code;
        EXPECT_TRUE(Font.supportsCharacter(Drawn)) << static_cast<unsigned>(Code);
        EXPECT_NE(Glyph.Index, 0u) << static_cast<unsigned>(Code);
    }
    // ASCII is the pane's own font's, so that the columns are its.
    for (char32_t Code = 0x20; Code < 0x7f; ++Code)
        EXPECT_TRUE(Pane->PaneFont().Raw().supportsCharacter(Code)) << static_cast<unsigned>(Code);
    std::printf("%s%s\n", kFamilyMark, Pane->TextFont().family().toUtf8().constData());
}

TEST(TextPaneLocaleTest, ThePaneDrawsAndChoosesTheSameFontUnderEveryLocale) {
    struct LocaleCase {
        const char* Name;
        const char* Locale;
        const char* FontconfigLanguage;
    };
    const LocaleCase Cases[] = {
        {"C", "C.UTF-8", "en"},
        {"Japanese", "ja_JP.UTF-8", "ja"},
    };
    QString First;
    for (const LocaleCase& C : Cases) {
        QProcess Child;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(QStringLiteral("LANG"), QString::fromLatin1(C.Locale));
        Env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(C.Locale));
        Env.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(C.FontconfigLanguage));
        // Fontconfig takes its language from the C library's locale, which
        // a machine without that locale generated would not set: it is
        // named for fontconfig too.
        Env.insert(QStringLiteral("FC_LANG"), QString::fromLatin1(C.FontconfigLanguage));
        Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Child.setProcessEnvironment(Env);
        Child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=TextPaneTest."
                                    "EveryPrintableLatin1CharacterGetsAGlyphOfAFontThatHasIt")});
        ASSERT_TRUE(Child.waitForFinished(60000)) << C.Name;
        const QString Out = QString::fromUtf8(Child.readAllStandardOutput());
        EXPECT_EQ(Child.exitCode(), 0) << C.Name << ":\n" << Out.toStdString();
        const qsizetype At = Out.indexOf(QLatin1String(kFamilyMark));
        ASSERT_GE(At, 0) << C.Name << ":\n" << Out.toStdString();
        const QString Family =
            Out.mid(At + qsizetype(sizeof kFamilyMark) - 1).section(QLatin1Char('\n'), 0, 0);
        EXPECT_FALSE(Family.isEmpty()) << C.Name;
        if (First.isNull())
            First = Family;
        else
            EXPECT_EQ(Family.toStdString(), First.toStdString()) << C.Name;
    }
}
