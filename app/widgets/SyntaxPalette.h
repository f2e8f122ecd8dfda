#pragma once
// The colours the document pane draws the roles of a text in, from the
// pane's palette: Plain text in the palette's Text colour, each other role
// in a hue of its own (names in the hue of the palette's Link colour)
// blended with Text, then made darker on a light Base or lighter on a dark
// one until it keeps a contrast with Base of at least 4.5:1 by the WCAG 2
// formula, so that it reads in a light and a dark theme alike.
#include "app/text/SyntaxLexer.h"

#include <QColor>
#include <QPalette>

#include <array>

using TSyntaxPalette = std::array<QColor, kSyntaxRoleCount>;

// From the palette's current colour group.
TSyntaxPalette SyntaxPalette(const QPalette& Palette);

// WCAG 2's contrast ratio of two colours, 1 to 21.
double ContrastRatio(const QColor& A, const QColor& B);

// Hue (0 to 359) blended with the palette's Text colour and kept readable on
// its Base, as the roles' colours are.
QColor ReadableHue(const QPalette& Palette, int Hue);
