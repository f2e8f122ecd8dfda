#include "app/HarExport.h"

#include "app/Help.h"
#include "app/SaveBytes.h"
#include "exchange/Har.h"
#include "platform/forms/widgets/QtText.h"

#include <QString>

std::string ExportHar(const std::vector<std::shared_ptr<const TExchange>>& Exchanges,
                      QWidget* Parent) {
    const QString Path =
        AskSavePath(Parent, QStringLiteral("Export exchange as HAR (secrets masked)"),
                    QStringLiteral("exchange.har"));
    if (Path.isEmpty()) return {};
    std::size_t Entries = 0;
    SaveStreamTo(Path, [&](const TByteSink& Write) {
        Entries = WriteHar(Exchanges, {kProgramVersion, true}, Write);
    });
    return "Exported " + std::to_string(Entries) + (Entries == 1 ? " entry" : " entries") + " to " +
           ToUtf8(Path) + " (secrets masked)";
}
