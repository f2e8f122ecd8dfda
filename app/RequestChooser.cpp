/*
 * Builds a modal-style choice from a list of names and turns the dialog's result into an index.
 * The OK button and an activated row both end in accept, Cancel in reject, and Chosen reads the
 * outcome afterwards.
 */
#include "app/RequestChooser.h"

#include "app/DialogLook.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

TRequestChooserForm::TRequestChooserForm(const std::vector<std::string>& Names,
                                         const QString& FileName, QWidget* Parent)
    : QDialog(Parent) {
    setObjectName(QStringLiteral("RequestChooserForm"));
    setWindowTitle(QStringLiteral("Open request"));
    setFont(FormFont(11, FontUnit::Pixels));
    auto* Rows = new QVBoxLayout(this);

    lbRequests = new QListWidget(this);
    lbRequests->setObjectName(QStringLiteral("lbRequests"));
    for (const std::string& Name : Names)
        lbRequests->addItem(QString::fromUtf8(Name.data(), static_cast<qsizetype>(Name.size())));
    // Lets Enter work at once; with no names the current row stays -1.
    lbRequests->setCurrentRow(0);
    lblRequests = new QLabel(QStringLiteral("&Requests in %1:").arg(FileName), this);
    lblRequests->setObjectName(QStringLiteral("lblRequests"));
    // The label's mnemonic, Alt+R, moves the focus to the list.
    lblRequests->setBuddy(lbRequests);
    Rows->addWidget(lblRequests);
    Rows->addWidget(lbRequests);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("Buttons"));
    Rows->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(lbRequests, &QListWidget::itemActivated, this, &QDialog::accept);
    lbRequests->setFocus();
}

// Rows are added in the order of Names and not sorted, so the row is the index into Names. The
// result is checked because a row stays selected after Cancel too.
int TRequestChooserForm::Chosen() const {
    return result() == QDialog::Accepted ? lbRequests->currentRow() : -1;
}
