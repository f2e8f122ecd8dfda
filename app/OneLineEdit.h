#pragma once
// One-line edits hold one line. Whatever reaches such an edit, typed, pasted,
// dropped or set by the program, keeps only the text before its first line
// break, so a clipboard's second line can never slip into a request head or
// the settings file.
#include <QString>

class QLineEdit;

// Makes Edit keep only the first line of what it is given.
void KeepFirstLine(QLineEdit& Edit);

// Text up to its first line break (CR, LF, VT, FF, NEL, or the Unicode line
// and paragraph separators), or all of it.
QString FirstLine(const QString& Text);
