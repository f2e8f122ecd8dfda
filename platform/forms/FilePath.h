#pragma once
// Paths are bytes in the file system's encoding, not Latin-1 texts: these
// are the two crossings between the system's byte strings and Qt's file API.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>
#include <string_view>

inline QString PathText(std::string_view Path) {
    return QFile::decodeName(QByteArray(Path.data(), static_cast<qsizetype>(Path.size())));
}

inline std::string PathBytes(const QString& Path) {
    const QByteArray Bytes = QFile::encodeName(Path);
    return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
}
