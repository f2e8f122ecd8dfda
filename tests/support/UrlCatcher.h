#pragma once
// Takes every address the shell would open for the given schemes, instead of
// opening it; the schemes go back to the shell with the catcher's end.
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <string>
#include <vector>

namespace ombrel::test {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(QStringList Schemes = {"http", "https", "mailto"});
    ~UrlCatcher() override;

    // The addresses, in the order they were opened.
    std::vector<std::string> Opened;

public Q_SLOTS:
    void Open(const QUrl& Url);

private:
    QStringList CaughtSchemes;
};

} // namespace ombrel::test
