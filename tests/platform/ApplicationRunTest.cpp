// What the application holds while main runs: the loop's poll hook is put
// in and taken out again, and the page populator's thread is started and
// joined, in a program of its own that makes the hold and lets it go.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(ApplicationRun, TheLoopsHookAndThePopulatorsThreadGoWithIt) {
    std::FILE* Out = popen(OMBREL_APPLICATION_RUN_HELPER, "r");
    ASSERT_NE(Out, nullptr);
    std::string Said;
    char Piece[256];
    while (std::fgets(Piece, sizeof Piece, Out))
        Said += Piece;
    ASSERT_EQ(pclose(Out), 0) << Said;
    int Glib = -1, Hooked = -1, Restored = -1, Before = 0, During = 0, After = 0;
    ASSERT_EQ(std::sscanf(Said.c_str(), "glib=%d hooked=%d restored=%d threads=%d,%d,%d", &Glib,
                          &Hooked, &Restored, &Before, &During, &After),
              6)
        << Said;
    // The hook is in while the hold lives, where the loop is GLib's.
    EXPECT_EQ(Hooked, Glib) << Said;
    EXPECT_EQ(Restored, 1) << Said;
    // One thread more while it lives, and that one joined when it goes.
    EXPECT_EQ(During, Before + 1) << Said;
    EXPECT_EQ(After, Before) << Said;
}
