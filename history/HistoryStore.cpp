#include "history/HistoryStore.h"

#include <QStandardPaths>

#include <cstdlib>

class THistoryStore::TImpl {
public:
    std::string Path;
};

THistoryStore::THistoryStore(std::string Path) : Impl(std::make_unique<TImpl>()) {
    Impl->Path = std::move(Path);
}

THistoryStore::~THistoryStore() = default;

std::string THistoryStore::DefaultPath() {
    if (const char* Named = std::getenv("OMBREL_HISTORY"); Named && *Named) return Named;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString() +
           "/history.sqlite";
}

const std::string& THistoryStore::Path() const {
    return Impl->Path;
}

std::string THistoryStore::TakeProblem() {
    return {};
}

int64_t THistoryStore::Add(const TExchange&, int64_t) {
    return 0;
}

std::vector<THistoryRow> THistoryStore::Rows(const std::string&, bool, int64_t, int64_t) {
    return {};
}

int64_t THistoryStore::CountRows(const std::string&, bool) {
    return 0;
}

std::optional<THistoryEntry> THistoryStore::Load(int64_t) {
    return std::nullopt;
}

bool THistoryStore::Remove(int64_t) {
    return false;
}

bool THistoryStore::UndoRemove() {
    return false;
}

bool THistoryStore::Clear() {
    return false;
}
