/*
 * Builds the shared font and buddy labels and works out where labels, columns and windows go. The
 * placing of a window beside another is split in two: BesidePlace is plain arithmetic on
 * rectangles, and PlaceBeside feeds it the live geometry and applies the result.
 */
#include "app/DialogLook.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QFont FormFont(int Size, FontUnit Unit) {
    QFont Font(QStringLiteral("MS Sans Serif"));
    Font.setStyleHint(QFont::SansSerif);
    if (Unit == FontUnit::Pixels)
        Font.setPixelSize(Size);
    else
        Font.setPointSize(Size);
    return Font;
}

QLabel* MakeBuddyLabel(QWidget* Parent, const char* Name, const char* Caption, QWidget* Buddy) {
    auto* Label = new QLabel(QString::fromLatin1(Caption), Parent);
    Label->setObjectName(QString::fromLatin1(Name));
    Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label->setBuddy(Buddy);
    return Label;
}

// The buddy must be set and already in its final place, since the right edge comes from its x.
// With the buddy at 100 and Left 10, the right edge is 96: a hint 70 wide gives x 10 and width 86,
// one 100 wide gives x -4 and width 100.
void PlaceBuddyLabel(QLabel& Label, int Left, int Top) {
    const int Right = Label.buddy()->x() - kLabelGap;
    const QSize Hint = Label.sizeHint();
    const int X = std::min(Left, Right - Hint.width());
    Label.setGeometry(X, Top, Right - X, Hint.height());
}

int ColumnLeft(int BaseLeft, int Margin, std::initializer_list<const QLabel*> Labels) {
    int Left = BaseLeft;
    // With BaseLeft 80, Margin 8 and a label 90 wide, the column moves to 8 + 90 + 4 = 102.
    for (const QLabel* Label : Labels)
        Left = std::max(Left, Margin + Label->sizeHint().width() + kLabelGap);
    return Left;
}

void CentreOnScreen(QWidget& Window, QSize Outer, const QScreen* Screen) {
    if (!Screen) Screen = QGuiApplication::primaryScreen();
    if (!Screen) return;
    const QRect Area = Screen->availableGeometry();
    Window.move(Area.left() + (Area.width() - Outer.width()) / 2,
                Area.top() + (Area.height() - Outer.height()) / 2);
}

QRect BesidePlace(const QRect& Main, QSize Outer, int MinWidth, const QRect& Area, int CoverFrom) {
    // Edges are x plus width because QRect::right() is one less than that.
    const int AreaRight = Area.x() + Area.width();
    const int MainRight = Main.x() + Main.width();
    const int RoomRight = AreaRight - MainRight;
    const int RoomLeft = Main.x() - Area.x();
    const bool RightIsRoomier = RoomRight >= RoomLeft;
    int Width = std::min(Outer.width(), Area.width());
    const int Height = std::min(Outer.height(), Area.height());
    const int Top =
        std::clamp(Main.y(), Area.y(), std::max(Area.y(), Area.y() + Area.height() - Height));
    int Left = 0;
    if (RoomRight >= Width) {
        Left = MainRight;
    } else if (RoomLeft >= Width) {
        Left = Main.x() - Width;
    } else if (std::max(RoomRight, RoomLeft) >= std::min(MinWidth, Width)) {
        // In an area 1920 wide with Main from 100 to 900, the rooms are 1020 and 100: a window
        // 1200 wide is narrowed to 1020 and starts at 900.
        Width = std::max(RoomRight, RoomLeft);
        Left = RightIsRoomier ? MainRight : Main.x() - Width;
    } else {
        Left = RightIsRoomier ? AreaRight - Width : Area.x();
        // Over Main: below its inputs, as far as the area allows, keeping
        // room for a few rows of its own.
        if (CoverFrom > Top) {
            constexpr int kLeastHeight = 200;
            const int AreaBottom = Area.y() + Area.height();
            // In an area from 0 to 1080, CoverFrom 400 is kept, while 1000 is pulled up to 880 so
            // that 200 remain.
            const int NewTop = std::min(CoverFrom, std::max(Area.y(), AreaBottom - kLeastHeight));
            return {Left, NewTop, Width, std::min(Height, AreaBottom - NewTop)};
        }
    }
    return {Left, Top, Width, Height};
}

void PlaceBeside(QWidget& Window, const QWidget& Main, int MinWidth, const QWidget* Inputs) {
    const QScreen* Screen = Main.screen();
    if (!Screen) Screen = QGuiApplication::primaryScreen();
    if (!Screen) return;
    // The frame is known once the window has been shown; until then the
    // size stands for the outer one.
    const QSize Frame = Window.frameGeometry().size() - Window.size();
    // A window cannot be smaller than its layout lets it be.
    const QSize Size = Window.size().expandedTo(Window.minimumSizeHint());
    // The lower edge of Inputs in screen coordinates. Without Inputs the smallest int is never
    // below the top, so the window keeps Main's top.
    const int CoverFrom = Inputs ? Inputs->mapToGlobal(QPoint(0, Inputs->height())).y()
                                 : std::numeric_limits<int>::min();
    const QRect Place = BesidePlace(Main.frameGeometry(), Size + Frame, MinWidth,
                                    Screen->availableGeometry(), CoverFrom);
    // Place is an outer rectangle, but resize takes the size without the frame, so the frame comes
    // off again; move already counts it.
    Window.resize(Place.size() - Frame);
    Window.move(Place.topLeft());
}
