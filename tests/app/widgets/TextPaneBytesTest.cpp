// The text pane's hold on its bytes: text set from a string is the pane's
// own copy; bytes shown where they live are not copied, stay alive while the
// pane shows them and are let go by the next text or a clear.
#include "app/widgets/TextPane.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// A body of many lines, big enough that a copy of it would show.
std::shared_ptr<const std::string> Body() {
    std::string Bytes;
    for (int I = 0; I < 20000; ++I)
        Bytes += "line " + std::to_string(I) + "\r\n";
    Bytes += "last";
    return std::make_shared<const std::string>(std::move(Bytes));
}

TEST(TextPaneBytesTest, SharedBytesAreShownInPlaceAndIndexed) {
    TTextPane Pane;
    Pane.SetText(std::string(1 << 20, 'x'));
    ASSERT_GE(Pane.OwnBytesCapacity(), 1u << 20);

    const auto Shared = Body();
    Pane.SetText(Shared, *Shared);
    EXPECT_EQ(Pane.Text().data(), Shared->data());
    EXPECT_EQ(Pane.Text().size(), Shared->size());
    // The earlier copy is given back, and no new one is made.
    EXPECT_LT(Pane.OwnBytesCapacity(), 1000u);
    EXPECT_EQ(Shared.use_count(), 2);
    ASSERT_EQ(Pane.LineCount(), 20001);
    EXPECT_EQ(Pane.Line(0), "line 0");
    EXPECT_EQ(Pane.Line(12345), "line 12345");
    EXPECT_EQ(Pane.Line(20000), "last");
}

struct ReleaseCase {
    const char* Name;
    std::function<void(TTextPane&)> Next;
    std::string Shown;
};

class TextPaneReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(TextPaneReleaseTest, TheNextTextLetsTheSharedBytesGo) {
    const ReleaseCase& C = GetParam();
    TTextPane Pane;
    auto Shared = Body();
    const std::weak_ptr<const std::string> Watch = Shared;
    Pane.SetText(Shared, *Shared);
    Shared.reset();
    // The pane alone keeps the bytes alive while it shows them.
    ASSERT_FALSE(Watch.expired());
    ASSERT_EQ(Pane.Line(1), "line 1");

    C.Next(Pane);
    EXPECT_TRUE(Watch.expired());
    EXPECT_EQ(Pane.Text(), C.Shown);
    EXPECT_EQ(Pane.LineCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextPaneReleaseTest,
    ::testing::Values(
        ReleaseCase{"Clear", [](TTextPane& P) { P.Clear(); }, ""},
        ReleaseCase{"String", [](TTextPane& P) { P.SetText(std::string("own")); }, "own"},
        ReleaseCase{"View", [](TTextPane& P) { P.SetText(std::string_view("view")); }, "view"},
        ReleaseCase{"OtherShared",
                    [](TTextPane& P) {
                        auto Other = std::make_shared<const std::string>("other");
                        P.SetText(Other, *Other);
                    },
                    "other"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The same owner again with other bytes of it: the owner must survive the
// exchange.
TEST(TextPaneBytesTest, TheSameOwnerCanBeSetAgain) {
    TTextPane Pane;
    auto Shared = Body();
    Pane.SetText(Shared, *Shared);
    const std::weak_ptr<const std::string> Watch = Shared;
    const std::string_view Tail = std::string_view(*Shared).substr(Shared->size() - 4);
    Pane.SetText(std::move(Shared), Tail);
    ASSERT_FALSE(Watch.expired());
    EXPECT_EQ(Pane.Text(), "last");
    EXPECT_EQ(Pane.Text().data(), Tail.data());
}

} // namespace

namespace {

// An empty view may carry no address (an empty stream's bytes); the pane
// shows an empty text at an address of its own.
TEST(TextPaneBytesTest, AnEmptySharedViewIsAnEmptyText) {
    TTextPane Pane;
    auto Shared = Body();
    Pane.SetText(Shared, std::string_view());
    EXPECT_EQ(Pane.Text(), "");
    EXPECT_NE(Pane.Text().data(), nullptr);
    EXPECT_EQ(Pane.LineCount(), 1);
    EXPECT_EQ(Pane.Line(0), "");
}

} // namespace
