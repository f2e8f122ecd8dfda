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

void PlaceBuddyLabel(QLabel& Label, int Left, int Top) {
    const int Right = Label.buddy()->x() - kLabelGap;
    const QSize Hint = Label.sizeHint();
    const int X = std::min(Left, Right - Hint.width());
    Label.setGeometry(X, Top, Right - X, Hint.height());
}

int ColumnLeft(int Design, int Margin, std::initializer_list<const QLabel*> Labels) {
    int Left = Design;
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
