#pragma once
// What the program's windows share: their font, their right-aligned labels
// and their place on the screen.
#include <QFont>
#include <QRect>
#include <QSize>

#include <initializer_list>
#include <limits>

class QLabel;
class QScreen;
class QWidget;

enum class FontUnit { Points, Pixels };

// MS Sans Serif at Size; where that face is missing, the system's sans-serif
// face stands in for it.
QFont FormFont(int Size, FontUnit Unit);

// The room between a right-aligned label and its control.
inline constexpr int kLabelGap = 4;

// A label whose caption is right-aligned against its control and whose
// accelerator focuses that control; PlaceBuddyLabel places it.
QLabel* MakeBuddyLabel(QWidget* Parent, const char* Name, const char* Caption, QWidget* Buddy);
// Places Label at Left and Top, ending kLabelGap left of its buddy; a font
// wider than the base layout's grows it to the left rather than clip it or let it
// reach into its control.
void PlaceBuddyLabel(QLabel& Label, int Left, int Top);

// The left edge for a column of controls right of Labels: BaseLeft, or further
// right where the widest label would not fit between Margin and the column.
int ColumnLeft(int BaseLeft, int Margin, std::initializer_list<const QLabel*> Labels);

// Moves Window so that a window of Outer size sits in the middle of the
// available area of Screen (of the primary screen where it is null).
void CentreOnScreen(QWidget& Window, QSize Outer, const QScreen* Screen = nullptr);

// Where a window of Outer size goes beside Main (an outer geometry) within
// Area: right of it, else left of it; narrowed to the room on the roomier
// side, down to MinWidth, where it does not fit whole; and where neither side
// has even that, against the area's edge on the roomier side, over Main as
// little as the area lets it. Its top is Main's, moved into the area; where
// it lies over Main, its top is CoverFrom at least (where Main's inputs end,
// so that it covers what Main shows, not what the user types into), and it
// is made shorter to stay in the area.
QRect BesidePlace(const QRect& Main, QSize Outer, int MinWidth, const QRect& Area,
                  int CoverFrom = std::numeric_limits<int>::min());

// Moves and sizes Window by BesidePlace beside Main, on Main's screen;
// Inputs, when given, is the part of Main it should not cover.
void PlaceBeside(QWidget& Window, const QWidget& Main, int MinWidth = 320,
                 const QWidget* Inputs = nullptr);
