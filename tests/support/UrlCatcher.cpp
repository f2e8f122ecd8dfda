/*
 * Registers the object as Qt's handler for each given scheme, so that QDesktopServices::openUrl
 * calls Open, which appends the address to Opened, until the destructor unregisters the schemes.
 */
#include "tests/support/UrlCatcher.h"

#include <QDesktopServices>

#include <utility>

namespace ombrel::test {

UrlCatcher::UrlCatcher(QStringList Schemes) : CaughtSchemes(std::move(Schemes)) {
    for (const QString& Scheme : CaughtSchemes)
        QDesktopServices::setUrlHandler(Scheme, this, "Open");
}

UrlCatcher::~UrlCatcher() {
    for (const QString& Scheme : CaughtSchemes)
        QDesktopServices::unsetUrlHandler(Scheme);
}

void UrlCatcher::Open(const QUrl& Url) {
    Opened.push_back(Url.toString().toStdString());
}

} // namespace ombrel::test
