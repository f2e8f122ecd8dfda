#pragma once
// A field of a status bar whose new text is said to screen readers: besides
// the name change of a label, each Announce sends the text as an inserted
// text (AT-SPI's object:text-changed:insert, with the words in its data),
// which screen readers speak as they speak a live status.
#include <QLabel>

class TStatusField : public QLabel {
    Q_OBJECT
public:
    explicit TStatusField(QWidget* Parent = nullptr);

    // Shows Text and announces it; an empty Text only clears the field.
    void Announce(const QString& Text);
};
