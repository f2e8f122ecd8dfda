#pragma once
// Text crosses into widgets byte for byte: the single-byte code page is
// Latin-1 in both directions.
#include <QString>

#include <string>
#include <string_view>

inline QString ToQString(std::string_view Bytes) {
    return QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

inline std::string FromQString(const QString& Text) {
    QByteArray Bytes = Text.toLatin1();
    return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
}
