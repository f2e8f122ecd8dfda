#include "app/HarExport.h"

#include "app/Help.h"
#include "app/SaveBytes.h"
#include "exchange/Har.h"
#include "history/HistorySecrets.h"
#include "platform/forms/widgets/QtText.h"

#include <QString>

std::string ExportHar(const std::vector<std::shared_ptr<const TExchange>>& Exchanges,
                      QWidget* Parent) {
    const QString Path =
        AskSavePath(Parent, QStringLiteral("Export exchange as HAR (secrets masked)"),
                    QStringLiteral("exchange.har"));
    if (Path.isEmpty()) return {};
    // Masked as the history keeps them: the secret header lines' values,
    // the secret fields of a form body, and those values where a head
    // echoes them. The bodies are not copied.
    std::vector<std::shared_ptr<const TExchange>> Masked;
    Masked.reserve(Exchanges.size());
    for (const std::shared_ptr<const TExchange>& E : Exchanges)
        Masked.push_back(std::make_shared<const TExchange>(history::MaskedExchange(*E)));
    std::size_t Entries = 0;
    SaveStreamTo(Path, [&](const TByteSink& Write) {
        Entries = WriteHar(Masked, {kProgramVersion, true}, Write);
    });
    return "Exported " + std::to_string(Entries) + (Entries == 1 ? " entry" : " entries") + " to " +
           ToUtf8(Path) + " (secrets masked)";
}
