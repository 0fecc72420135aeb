#include "text_encoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace rondelia::platform {

namespace {

constexpr const char* windows1251 = "windows-1251";

// Making a converter looks the encoding up by name in ICU, which took longer than the
// conversion of a line: a file of many short Cyrillic lines took seconds to load. Each
// thread keeps one of each. They are stateless, so one call does not carry over into the
// next, but an error does (resetState() does not clear it under ICU): a converter that
// had one is replaced.
QStringDecoder& windows1251Decoder() {
    thread_local QStringDecoder decoder(windows1251, QStringConverter::Flag::Stateless);
    if (decoder.hasError())
        decoder = QStringDecoder(windows1251, QStringConverter::Flag::Stateless);
    return decoder;
}

QStringEncoder& windows1251Encoder() {
    thread_local QStringEncoder encoder(windows1251, QStringConverter::Flag::Stateless);
    if (encoder.hasError())
        encoder = QStringEncoder(windows1251, QStringConverter::Flag::Stateless);
    return encoder;
}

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
    return windows1251Decoder().decode(bytes);
}

bool hasWindows1251Form(QStringView text) {
    if (isAscii(text)) return true;
    QStringEncoder& encoder = windows1251Encoder();
    const QByteArray bytes = encoder.encode(text);
    // The converter drops some characters (lone surrogates) without reporting an error,
    // so the answer is whether the text comes back whole.
    return !encoder.hasError() && decodeWindows1251(bytes) == text;
}

QByteArray encodeWindows1251(QStringView text) {
    if (isAscii(text)) return text.toLatin1();
    return windows1251Encoder().encode(text);
}

} // namespace rondelia::platform
