#include "app/uLastRequest.h"

#include "app/DialogLook.h"
#include "app/FrameTable.h"
#include "app/PaneSplitter.h"
#include "app/RequestTrace.h"
#include "app/StatusField.h"
#include "app/text/Utf8Text.h"
#include "app/Waterfall.h"
#include "app/widgets/TextPane.h"
#include "app/WindowKeys.h"
#include "http/Secrets.h"
#include "platform/forms/Forms.h"
#include "platform/forms/widgets/ConnectGuarded.h"
#include "platform/forms/widgets/QtText.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// A detail may be a message that names what the user typed (UTF-8).
QTableWidgetItem* Cell(const std::string& Text, Qt::Alignment Alignment = Qt::AlignLeft) {
    auto* Item = new QTableWidgetItem(Utf8OrLatin1ToQString(Text));
    Item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    Item->setTextAlignment(Alignment | Qt::AlignVCenter);
    return Item;
}

} // namespace

TLastRequestForm::TLastRequestForm(TRequestTrace& Source, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Trace(Source) {
    setObjectName(QStringLiteral("LastRequestForm"));
    setWindowTitle(QStringLiteral("Last request"));
    resize(560, 480);
    InstallWindowKeys(*this, {nullptr, true, true});

    auto* Rows = new QVBoxLayout(this);
    cbControlBytes = new QCheckBox(QStringLiteral("Show &control bytes"), this);
    cbControlBytes->setObjectName(QStringLiteral("cbControlBytes"));
    auto* Views = new QHBoxLayout;
    Rows->addLayout(Views);
    Views->addWidget(cbControlBytes);
    ConnectGuarded(cbControlBytes, &QCheckBox::toggled, this, [this] { Refresh(); });
    cbSecrets = new QCheckBox(QStringLiteral("Show &secrets"), this);
    cbSecrets->setObjectName(QStringLiteral("cbSecrets"));
    cbSecrets->setToolTip(
        QStringLiteral("Show the values of Authorization, Cookie and other secret header lines"));
    Views->addWidget(cbSecrets);
    Views->addStretch(1);
    ConnectGuarded(cbSecrets, &QCheckBox::toggled, this, [this] { Refresh(); });
    btnCopyCurl = new QPushButton(QStringLiteral("Copy as c&url command"), this);
    btnCopyCurl->setObjectName(QStringLiteral("btnCopyCurl"));
    btnCopyCurl->setToolTip(
        QStringLiteral("A curl command line that sends the same request, for a terminal"));
    btnCopyCurl->setEnabled(false);
    lblCopyStatus = new TStatusField(this);
    lblCopyStatus->setObjectName(QStringLiteral("lblCopyStatus"));
    auto* CopyRow = new QHBoxLayout;
    CopyRow->addWidget(btnCopyCurl);
    CopyRow->addWidget(lblCopyStatus, 1);
    Rows->addLayout(CopyRow);
    ConnectGuarded(btnCopyCurl, &QPushButton::clicked, this, [this] { CopyCurlClick(); });
    Splitter1 = new TPaneSplitter(Qt::Vertical, this);
    Splitter1->SetHandleName(QStringLiteral("Pane divider"));
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    Rows->addWidget(Splitter1);

    reSent = new TTextPane(Splitter1);
    reSent->setObjectName(QStringLiteral("reSent"));
    reSent->setToolTip(QStringLiteral("Bytes sent"));
    reSent->setAccessibleName(QStringLiteral("Bytes sent"));
    reSent->setMinimumHeight(60);
    // The font of the main window's panes.
    reSent->setFont(FormFont(13, FontUnit::Pixels));
    Splitter1->addWidget(reSent);
    CopyCurl1 = new QAction(QStringLiteral("Copy as c&url command"), this);
    CopyCurl1->setObjectName(QStringLiteral("CopyCurl1"));
    CopyCurl1->setEnabled(false);
    ConnectGuarded(CopyCurl1, &QAction::triggered, this, [this] { CopyCurlClick(); });
    reSent->AddContextAction(CopyCurl1);

    // The waterfall above the timeline's table, in one pane of the splitter.
    auto* TimelinePane = new QWidget(Splitter1);
    TimelinePane->setObjectName(QStringLiteral("TimelinePane"));
    auto* TimelineRows = new QVBoxLayout(TimelinePane);
    TimelineRows->setContentsMargins(0, 0, 0, 0);
    WaterfallPane = new TWaterfallPane(TimelinePane);
    Waterfall = WaterfallPane->View;
    TimelineRows->addWidget(WaterfallPane);
    tvTimeline = new QTableWidget(0, 3, TimelinePane);
    tvTimeline->setObjectName(QStringLiteral("tvTimeline"));
    tvTimeline->setToolTip(QStringLiteral("Timeline"));
    tvTimeline->setAccessibleName(QStringLiteral("Timeline"));
    tvTimeline->setHorizontalHeaderLabels(
        {QStringLiteral("ms"), QStringLiteral("Step"), QStringLiteral("Detail")});
    tvTimeline->verticalHeader()->setVisible(false);
    // Rows at the font's height, not the style's roomier default, so that a
    // redirect chain's steps fit on the screen.
    tvTimeline->verticalHeader()->setMinimumSectionSize(1);
    tvTimeline->verticalHeader()->setDefaultSectionSize(tvTimeline->fontMetrics().height() + 4);
    tvTimeline->horizontalHeader()->setStretchLastSection(true);
    tvTimeline->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvTimeline->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvTimeline->setMinimumHeight(60);
    // Tab leaves the table for the next control; the arrows move in it.
    tvTimeline->setTabKeyNavigation(false);
    TimelineRows->addWidget(tvTimeline, 1);
    Splitter1->addWidget(TimelinePane);

    tvFrames = new TFrameTable(Splitter1);
    tvFrames->setVisible(false);
    Splitter1->addWidget(tvFrames);

    reTLS = new TTextPane(Splitter1);
    reTLS->setObjectName(QStringLiteral("reTLS"));
    reTLS->setToolTip(QStringLiteral("TLS session and certificates"));
    reTLS->setAccessibleName(QStringLiteral("TLS session and certificates"));
    reTLS->setMinimumHeight(40);
    reTLS->setFont(FormFont(13, FontUnit::Pixels));
    // Certificate names are UTF-8.
    reTLS->SetUtf8(true);
    Splitter1->addWidget(reTLS);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setStretchFactor(2, 1);
    Splitter1->setStretchFactor(3, 1);
    // Tab goes down the window: each pane, then the handle below it (a
    // hidden one is passed over).
    setTabOrder(reSent, Splitter1->handle(1));
    setTabOrder(Splitter1->handle(1), Waterfall);
    setTabOrder(Waterfall, tvTimeline);
    setTabOrder(tvTimeline, Splitter1->handle(2));
    setTabOrder(Splitter1->handle(2), tvFrames);
    setTabOrder(tvFrames, Splitter1->handle(3));
    setTabOrder(Splitter1->handle(3), reTLS);

    ConnectGuarded(&Trace, &TRequestTrace::Changed, this, [this] {
        // A new request has begun: what was copied was the one before.
        if (!Trace.HasRequestHead() && !lblCopyStatus->text().isEmpty())
            lblCopyStatus->Announce({});
        // A hidden window catches up when it is shown.
        if (isVisible()) Refresh();
    });
    // A body sent in many blocks is shown by one refresh at the next pump,
    // not by a rebuild of the whole pane for each block; a step or the
    // outcome shows everything at once.
    ConnectGuarded(&Trace, &TRequestTrace::BytesAdded, this, [this] {
        if (!isVisible() || RefreshPending) return;
        RefreshPending = true;
        QTimer::singleShot(0, this, [this] {
            Application::Guarded([this] {
                const bool Due = std::exchange(RefreshPending, false);
                if (Due && isVisible()) Refresh();
            });
        });
    });
}

void TLastRequestForm::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    Refresh();
}

void TLastRequestForm::Refresh() {
    RefreshPending = false;
    // The pictures are characters beyond Latin-1: the pane reads them as
    // UTF-8, and shows every other byte as its Latin-1 character still.
    // Without them the view is the user's choice again, from the Latin-1
    // view the pictures interrupted.
    // A hidden secret's mask is beyond Latin-1 too.
    const bool Pictures = cbControlBytes->isChecked();
    const std::string_view Sent = Trace.SentBytes();
    // The stretches of sent bytes between the cuts of long bodies: each
    // starts with a request head, whose secrets are found in it alone.
    struct TStretch {
        std::string_view Bytes;
        std::vector<TSecretSpan> Secrets;
        const TRequestTrace::TCut* Cut; // the cut it ends with, or none
    };
    std::vector<TStretch> Stretches;
    bool AnySecret = false;
    std::size_t From = 0;
    const auto AddStretch = [&](std::size_t To, const TRequestTrace::TCut* Cut) {
        TStretch Stretch{Sent.substr(From, To - From), {}, Cut};
        if (!cbSecrets->isChecked()) Stretch.Secrets = SecretSpans(Stretch.Bytes);
        AnySecret = AnySecret || !Stretch.Secrets.empty();
        Stretches.push_back(std::move(Stretch));
        From = To;
    };
    for (const TRequestTrace::TCut& Cut : Trace.Cuts())
        AddStretch(Cut.At, &Cut);
    AddStretch(Sent.size(), nullptr);

    const bool AsUtf8 = Pictures || AnySecret;
    if (AsUtf8 || PicturesShown) reSent->SetUtf8(AsUtf8);
    PicturesShown = AsUtf8;
    const auto Bytes = [Pictures, AsUtf8](std::string_view Part) {
        if (Pictures) return VisibleControls(Part);
        if (!AsUtf8) return std::string(Part);
        return QString::fromLatin1(Part.data(), static_cast<qsizetype>(Part.size()))
            .toUtf8()
            .toStdString();
    };
    // The lines that are not sent bytes are never drawn as pictures.
    const auto Words = [AsUtf8](const std::string& Line) {
        return AsUtf8 ? ToQString(Line).toUtf8().toStdString() : Line;
    };
    std::string Text = Words(Trace.ConnectionText());
    for (const TStretch& Stretch : Stretches) {
        std::size_t At = 0;
        for (const TSecretSpan& Secret : Stretch.Secrets) {
            Text += Bytes(Stretch.Bytes.substr(At, Secret.Offset - At));
            Text += SecretMask(Secret.Length);
            At = Secret.Offset + Secret.Length;
        }
        Text += Bytes(Stretch.Bytes.substr(At));
        if (!Stretch.Cut) continue;
        // Where a body was cut, a line of its own says how much more went.
        if (!Text.empty() && Text.back() != '\n') Text += '\n';
        Text += Words(Trace.CutLine(*Stretch.Cut));
    }
    reSent->SetText(std::move(Text));

    Waterfall->Show(Trace.Exchange());

    // The frames take room only when a hop spoke HTTP/2.
    tvFrames->Show(Trace.Exchange());
    tvFrames->setVisible(tvFrames->RowCount() > 0);

    const auto& Steps = Trace.Steps();
    tvTimeline->setRowCount(static_cast<int>(Steps.size()));
    for (std::size_t I = 0; I < Steps.size(); ++I) {
        const int Row = static_cast<int>(I);
        tvTimeline->setItem(Row, 0,
                            Cell(TRequestTrace::Milliseconds(Steps[I].Micros), Qt::AlignRight));
        tvTimeline->setItem(Row, 1, Cell(Steps[I].Name));
        tvTimeline->setItem(Row, 2, Cell(Steps[I].Detail));
    }
    tvTimeline->resizeColumnToContents(0);
    tvTimeline->resizeColumnToContents(1);
    // An interim response's detail holds its header lines, one a line.
    tvTimeline->resizeRowsToContents();

    const bool CanCopy = Trace.HasRequestHead();
    btnCopyCurl->setEnabled(CanCopy);
    CopyCurl1->setEnabled(CanCopy);

    // The TLS part takes room only when there was TLS to show.
    const std::string TlsText = Trace.TLSText();
    reTLS->SetText(TlsText);
    reTLS->setVisible(!TlsText.empty());
}

void TLastRequestForm::CopyCurlClick() {
    const std::string Command = Trace.CurlCommandLine();
    if (Command.empty()) return;
    // What the user typed is UTF-8, and a body from a file goes as a
    // reference to it, so the command's bytes read as UTF-8.
    const QString Text = QString::fromUtf8(Command.data(), static_cast<qsizetype>(Command.size()));
    QGuiApplication::clipboard()->setText(Text);
    // Characters as a terminal counts them: a character beyond the 16-bit
    // range is one, not two.
    lblCopyStatus->Announce(
        QStringLiteral("Copied the curl command (%1 characters)").arg(Text.toUcs4().size()));
}
