// The pane's font whatever the locale: every printable character of
// Latin-1 gets a glyph of a font that has it, and the pane chooses the same
// family under C.UTF-8 and ja_JP.UTF-8, where fontconfig's match for the
// generic "monospace" may be a Japanese face without Latin letters. The
// locales are tried in child processes of this test program, started with
// the locale in their environment and a fontconfig setup of the test's own:
// the machine's fonts, and a face made here that has no Latin letter, which
// "monospace" resolves to for Japanese (as some Japanese fonts' settings
// do). The glyphs are checked against whatever fonts the machine has.
#include "tests/app/widgets/TextPaneFixture.h"
#include "tests/support/Files.h"
#include "tests/support/NoLatinFont.h"
#include "tests/support/Peers.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRawFont>

#include <cstring>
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

// What the child says of the family its pane chose, and of the one the
// system's fixed-pitch font resolves to.
constexpr char kFamilyMark[] = "pane family: ";
constexpr char kSystemMark[] = "system fixed-pitch family: ";
constexpr char kNoLatin[] = "Ombrel No Latin";

// The text after Mark on its line in Out, or a null string.
QString After(const QString& Out, const char* Mark) {
    const qsizetype At = Out.indexOf(QLatin1String(Mark));
    if (At < 0) return {};
    return Out.mid(At + qsizetype(std::strlen(Mark))).section(QLatin1Char('\n'), 0, 0);
}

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
    std::printf("%s%s\n%s%s\n", kFamilyMark, Pane->TextFont().family().toUtf8().constData(),
                kSystemMark,
                QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont))
                    .family()
                    .toUtf8()
                    .constData());
}

TEST(TextPaneLocaleTest, ThePaneDrawsAndChoosesTheSameFontUnderEveryLocale) {
    struct LocaleCase {
        const char* Name;
        const char* Locale;
        const char* FontconfigLanguage;
        bool Japanese;
    };
    const LocaleCase Cases[] = {
        {"C", "C.UTF-8", "en", false},
        {"Japanese", "ja_JP.UTF-8", "ja", true},
    };
    ombrel::test::TempDir Dir;
    ombrel::test::WriteAll(Dir.Path() + "/no-latin.ttf", ombrel::test::NoLatinFont(kNoLatin));
    ombrel::test::WriteAll(
        Dir.Path() + "/fonts.conf",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
        "  <dir>" +
            Dir.Path() +
            "</dir>\n"
            "  <cachedir>" +
            Dir.Path() +
            "/cache</cachedir>\n"
            "  <match target=\"pattern\">\n"
            "    <test name=\"lang\" compare=\"contains\"><string>ja</string></test>\n"
            "    <test qual=\"any\" name=\"family\"><string>monospace</string></test>\n"
            "    <edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>" +
            std::string(kNoLatin) +
            "</string></edit>\n"
            "  </match>\n</fontconfig>\n");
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
        Env.insert(QStringLiteral("FONTCONFIG_FILE"),
                   QString::fromStdString(Dir.Path() + "/fonts.conf"));
        Child.setProcessEnvironment(Env);
        Child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=TextPaneTest."
                                    "EveryPrintableLatin1CharacterGetsAGlyphOfAFontThatHasIt")});
        ASSERT_TRUE(Child.waitForFinished(60000)) << C.Name;
        const QString Out = QString::fromUtf8(Child.readAllStandardOutput());
        EXPECT_EQ(Child.exitCode(), 0) << C.Name << ":\n" << Out.toStdString();
        const QString Family = After(Out, kFamilyMark);
        ASSERT_FALSE(Family.isEmpty()) << C.Name << ":\n" << Out.toStdString();
        EXPECT_NE(Family.toStdString(), kNoLatin) << C.Name;
        // The Japanese child's generic fixed-pitch font is the face without
        // Latin, so that the pane is seen to choose its own.
        EXPECT_EQ(After(Out, kSystemMark).toStdString() == kNoLatin, C.Japanese)
            << C.Name << ": " << After(Out, kSystemMark).toStdString();
        if (First.isNull())
            First = Family;
        else
            EXPECT_EQ(Family.toStdString(), First.toStdString()) << C.Name;
    }
}
