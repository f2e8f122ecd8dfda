#pragma once
// Text crossing into and out of widgets. Bytes shown one character per byte
// (a pane's Latin-1 view) use ToQString and FromQString. Text a user types
// leaves the program as UTF-8 (ToUtf8), so that no character becomes "?";
// text that comes back (the settings file, messages) reads as UTF-8 where
// its bytes are UTF-8, and as Latin-1 where they are not (a file written
// before), so every file keeps its meaning.
#include <QString>
#include <QStringDecoder>

#include <string>
#include <string_view>

inline QString ToQString(std::string_view Bytes) {
    return QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

inline std::string FromQString(const QString& Text) {
    QByteArray Bytes = Text.toLatin1();
    return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
}

// A lone surrogate (a pasted half of a pair) has no UTF-8 form: it goes as
// U+FFFD, the replacement character, where Qt would write "?".
inline std::string ToUtf8(const QString& Text) {
    QString Whole = Text;
    if (!Text.isValidUtf16()) {
        for (qsizetype I = 0; I < Whole.size(); ++I) {
            const bool Paired =
                Whole[I].isHighSurrogate() && I + 1 < Whole.size() && Whole[I + 1].isLowSurrogate();
            if (Paired)
                ++I;
            else if (Whole[I].isSurrogate())
                Whole[I] = QChar::ReplacementCharacter;
        }
    }
    QByteArray Bytes = Whole.toUtf8();
    return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
}

// A leading byte-order mark is a character of the text like any other.
inline QString Utf8OrLatin1ToQString(std::string_view Bytes) {
    QStringDecoder Decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString Text =
        Decoder.decode(QByteArrayView(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
    if (Decoder.hasError()) return ToQString(Bytes);
    return Text;
}
