#pragma once
// The method list: an editable drop-down of methods, which any method can be
// typed into. A screen reader hears it as "Method", its method as its value:
// Qt's own combo box interface gives its current text as its name on Linux,
// so this one keeps Qt's role, state, children and actions (the popup list
// and the edit; show the menu, press) and names it by its label.
#include <QComboBox>

class TMethodList : public QComboBox {
    Q_OBJECT
public:
    explicit TMethodList(QWidget* Parent = nullptr);
};
