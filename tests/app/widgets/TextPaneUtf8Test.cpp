// The text pane's UTF-8 view: the same bytes read as UTF-8, each ill-formed
// part one U+FFFD; columns, caret moves, selection, copy, find and the
// accessible text all count characters, and the bytes stay as they came.
#include "tests/app/widgets/TextPaneFixture.h"

#include "app/widgets/FindBar.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QTimer>

namespace {

using namespace std::string_literals;

// Line 0: "café €", a tab, "x"; line 1: "bad ", an ill-formed E9 80 (one
// U+FFFD), a blank, a 4-byte emoji, "!", a lone continuation byte.
const std::string kBody = "caf\xc3\xa9 \xe2\x82\xac\tx\r\nbad \xe9\x80 \xf0\x9f\x98\x80!\x80"s;

struct ViewCase {
    const char* Name;
    bool Utf8;
    int64_t Columns0, Columns1;
    std::u32string Shown;
};

const ViewCase kViews[] = {
    // One column per byte; the C1 bytes 80..9F are controls, read as U+FFFD.
    {"Latin1", false, 17, 13,
     U"caf\u00c3\u00a9 \u00e2\ufffd\u00ac\tx\r\nbad \u00e9\ufffd \u00f0\ufffd\ufffd\ufffd!"
     U"\ufffd"},
    // The emoji is an East Asian wide character: two columns.
    {"Utf8", true, 9, 10, U"caf\u00e9 \u20ac\tx\r\nbad \ufffd \U0001F600!\ufffd"},
};

class TextPaneViewTest : public TextPaneTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(TextPaneViewTest, ColumnsAndTheAccessibleTextFollowTheView) {
    const ViewCase& C = GetParam();
    Pane->SetText(kBody);
    Pane->SetUtf8(C.Utf8);
    EXPECT_EQ(Pane->IsUtf8(), C.Utf8);
    EXPECT_EQ(Pane->Text(), kBody);
    ASSERT_EQ(Pane->LineCount(), 2);
    // The tab still moves to column 8 in both views.
    EXPECT_EQ(Pane->MaxColumns(), std::max(C.Columns0, C.Columns1));
    Pane->SetText("\t" + kBody.substr(kBody.find('\n') + 1));
    EXPECT_EQ(Pane->MaxColumns(), 8 + C.Columns1);
    Pane->SetText(kBody);

    QAccessibleInterface* I = QAccessible::queryAccessibleInterface(Pane);
    ASSERT_NE(I, nullptr);
    QAccessibleTextInterface* T = I->textInterface();
    ASSERT_NE(T, nullptr);
    const QString Expected = QString::fromStdU32String(C.Shown);
    EXPECT_EQ(T->characterCount(), static_cast<int>(C.Shown.size()));
    EXPECT_EQ(T->text(0, T->characterCount()), Expected);
    // Every character on its own, from its offset.
    for (int At = 0; At < T->characterCount(); ++At) {
        int Start = -1, End = -1;
        const QString One = T->textAtOffset(At, QAccessible::CharBoundary, &Start, &End);
        EXPECT_EQ(Start, At);
        EXPECT_EQ(End, At + 1);
        EXPECT_EQ(One.toStdU32String(), C.Shown.substr(static_cast<std::size_t>(At), 1)) << At;
    }
}

INSTANTIATE_TEST_SUITE_P(Views, TextPaneViewTest, ::testing::ValuesIn(kViews),
                         [](const ::testing::TestParamInfo<ViewCase>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST_F(TextPaneTest, InTheUtf8ViewTheCaretMovesByCharactersAndCopyGivesThem) {
    Pane->SetText(kBody);
    Pane->SetUtf8(true);
    Pane->setFocus();
    // Shift+Right five times from the start: "café ", six bytes.
    for (int I = 0; I < 5; ++I)
        Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(Pane->SelectedBytes(), "caf\xc3\xa9 ");
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("caf\xc3\xa9 "));

    // Line 1 from its end, backwards over the lone byte, "!" and the emoji.
    Key(Qt::Key_Down);
    Key(Qt::Key_End);
    for (int I = 0; I < 3; ++I)
        Key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(Pane->SelectedBytes(), "\xf0\x9f\x98\x80!\x80");
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdU32String(), U"\U0001F600!\ufffd");

    // A drag over columns 4 to 6 of line 0 takes "é €" whole.
    Drag(At(0, 3), At(0, 6));
    EXPECT_EQ(Pane->SelectedBytes(), "\xc3\xa9 \xe2\x82\xac");
    QAccessibleTextInterface* T = QAccessible::queryAccessibleInterface(Pane)->textInterface();
    ASSERT_NE(T, nullptr);
    int Start = -1, End = -1;
    T->selection(0, &Start, &End);
    EXPECT_EQ(Start, 3);
    EXPECT_EQ(End, 6);
}

TEST_F(TextPaneTest, TheUtf8ViewDrawsCharactersBeyondLatin1) {
    // Three bytes that are no Latin-1 text of their own: one column, drawn.
    Pane->SetText("\xe2\x82\xac");
    Pane->SetUtf8(true);
    EXPECT_EQ(Pane->MaxColumns(), 1);
    const QColor Base = Pane->palette().color(QPalette::Base);
    EXPECT_TRUE(ShowsText(View()->grab().toImage(), Base));
}

TEST_F(TextPaneTest, SwitchingTheViewKeepsTheBytesAndPutsTheSelectionOnCharacters) {
    Pane->SetText(kBody);
    // In the Latin-1 view a selection may end inside the bytes of "é".
    Pane->Select({0, 0}, {0, 4});
    Pane->SetUtf8(true);
    EXPECT_EQ(Pane->Text(), kBody);
    EXPECT_EQ(Pane->SelectedBytes(), "caf\xc3\xa9");
    Pane->SetUtf8(false);
    EXPECT_EQ(Pane->SelectedBytes(), "caf\xc3\xa9");
    EXPECT_EQ(Pane->Text(), kBody);
}

TEST_F(TextPaneTest, FindLooksForTheTextAsTheViewReadsIt) {
    Pane->SetText(kBody + "\nCAF\xc3\x89 \xe3\xa9\x80"s);
    Pane->ShowFindBar();
    TFindBar* Bar = Pane->FindBar();
    ASSERT_NE(Bar, nullptr);
    const auto Search = [&](const QString& Text) {
        Bar->SetText(Text);
        Pane->Select({0, 0}, {0, 0});
        Pane->FindAgain(false);
        return Pane->SelectedBytes();
    };
    // "€" is no Latin-1 character: nothing to find in the Latin-1 view.
    EXPECT_EQ(Search(QString::fromUtf8("\xe2\x82\xac")), "");
    Pane->SetUtf8(true);
    EXPECT_EQ(Search(QString::fromUtf8("\xe2\x82\xac")), "\xe2\x82\xac");
    EXPECT_EQ(Search(QString::fromUtf8("\xf0\x9f\x98\x80!")), "\xf0\x9f\x98\x80!");
    // Without case, ASCII letters match either case; "é" only itself, and
    // never the lead byte E3 that Latin-1 folding would take for "Ã".
    EXPECT_EQ(Search(QStringLiteral("caf")), "caf");
    ASSERT_FALSE(Bar->CaseSensitive());
    Pane->Select({2, 0}, {2, 0});
    Bar->SetText(QString::fromUtf8("\xc3\xa9"));
    Pane->FindAgain(false);
    EXPECT_EQ(Pane->SelectionStart().Line, 0);
    EXPECT_EQ(Pane->SelectedBytes(), "\xc3\xa9");
}

TEST_F(TextPaneTest, TheContextMenuSwitchesTheViewAndOffersTheOwnersCommands) {
    Pane->SetText(kBody);
    QAction Owner(QStringLiteral("Save it"));
    Owner.setObjectName(QStringLiteral("owner-save"));
    bool Saved = false;
    QObject::connect(&Owner, &QAction::triggered, [&] { Saved = true; });
    Pane->AddContextAction(&Owner);
    std::vector<bool> Changes;
    QObject::connect(Pane, &TTextPane::Utf8Changed, [&](bool On) { Changes.push_back(On); });

    const auto Pick = [this](const char* Item, bool* Checked) {
        QTimer::singleShot(0, [&, Item] {
            QWidget* Popup = QApplication::activePopupWidget();
            ASSERT_NE(Popup, nullptr);
            auto* Action = Popup->findChild<QAction*>(QString::fromLatin1(Item));
            if (!Action) {
                // The owner's action is the menu's, not its child.
                for (QAction* A : Popup->actions())
                    if (A->objectName() == QLatin1String(Item)) Action = A;
            }
            ASSERT_NE(Action, nullptr);
            if (Checked) *Checked = Action->isChecked();
            Popup->close();
            Action->trigger();
        });
        QContextMenuEvent Event(QContextMenuEvent::Mouse, At(0, 1), View()->mapToGlobal(At(0, 1)));
        QApplication::sendEvent(View(), &Event);
    };
    bool WasChecked = true;
    Pick("view-utf8", &WasChecked);
    EXPECT_FALSE(WasChecked);
    EXPECT_TRUE(Pane->IsUtf8());
    Pick("view-utf8", &WasChecked);
    EXPECT_TRUE(WasChecked);
    EXPECT_FALSE(Pane->IsUtf8());
    EXPECT_EQ(Changes, (std::vector<bool>{true, false}));
    Pick("owner-save", nullptr);
    EXPECT_TRUE(Saved);
}

} // namespace
