#pragma once
// The help viewer's page: a read-only rich text whose links Tab moves among
// and Enter follows. Screen readers see the page as a document with a text
// interface, and each link as a child of it with role Link, named by its
// text, with a press action that follows it as a click does.
#include <QList>
#include <QString>
#include <QTextBrowser>

class THelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit THelpBrowser(QWidget* Parent = nullptr);

    // A link of the page: its characters [Start, End) in the document, its
    // address as written and its text.
    struct TLink {
        int Start = 0;
        int End = 0;
        QString Href;
        QString Text;
    };
    // The links in the order of the page.
    const QList<TLink>& Links() const;
    // Changes whenever the page does, so that what was read of an older page
    // can be told apart.
    quint64 PageKey() const;

    // The link the keyboard has selected, or -1.
    int SelectedLink() const;
    // Selects the link and gives the page the focus, as Tab does.
    void FocusLink(int Index);
    // Follows the link as Enter on it or a click does.
    void FollowLink(int Index);

protected:
    bool focusNextPrevChild(bool Next) override;

private:
    void SelectionMoved();

    mutable QList<TLink> CachedLinks;
    mutable quint64 CachedKey = 0;
    quint64 Pages = 0;
};
