#pragma once
// How many columns of a fixed-pitch grid a character takes: two for the
// East Asian wide and fullwidth characters (Unicode's East_Asian_Width W and
// F, the unassigned code points of the CJK blocks and planes included), one
// for every other, as terminals count them.
#include <cstdint>

int64_t CharacterColumns(char32_t Code);
