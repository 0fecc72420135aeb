#include "text_encoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace rondelia::platform {

namespace {

constexpr const char* windows1251 = "windows-1251";

bool isAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

std::optional<QString> decodeValidUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString decodeWindows1251(QByteArrayView bytes) {
    QStringDecoder decoder(windows1251, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

bool hasWindows1251Form(QStringView text) {
    if (isAscii(text)) return true;
    QStringEncoder encoder(windows1251, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    // The converter drops some characters (lone surrogates) without reporting an error,
    // so the answer is whether the text comes back whole.
    return !encoder.hasError() && decodeWindows1251(bytes) == text;
}

QByteArray encodeWindows1251(QStringView text) {
    if (isAscii(text)) return text.toLatin1();
    QStringEncoder encoder(windows1251, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

} // namespace rondelia::platform
