#pragma once
// The small dialog that a request file of several requests opens with: the
// requests by their names in a list, Enter (or OK, or a double click) takes
// the one selected, Esc takes none.
#include <QDialog>

#include <string>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QListWidget;

class TRequestChooserForm : public QDialog {
    Q_OBJECT
public:
    // Names (UTF-8) in the order of the file; the first is selected.
    TRequestChooserForm(const std::vector<std::string>& Names, const QString& FileName,
                        QWidget* Parent = nullptr);

    // The index of the request taken, once accepted; -1 for none.
    int Chosen() const;

    QLabel* lblRequests = nullptr;
    QListWidget* lbRequests = nullptr;
    QDialogButtonBox* Buttons = nullptr;
};
