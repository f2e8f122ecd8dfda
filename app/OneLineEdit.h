#pragma once
// One-line edits hold one line. Whatever reaches such an edit, typed, pasted,
// dropped or set by the program, keeps only the text before its first CR or
// LF, so a clipboard's second line can never slip into a request head or
// the settings file. Every other character is text (a vertical tab, a form
// feed, NEL, the Unicode line separators), and the line may be as long as it
// is: a pasted 100,000-character query is kept whole.
#include <QString>

class QLineEdit;

// Makes Edit keep only the first line of what it is given, at any length.
void KeepFirstLine(QLineEdit& Edit);

// Text up to its first CR or LF, or all of it.
QString FirstLine(const QString& Text);
