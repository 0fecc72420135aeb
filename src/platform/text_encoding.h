#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The two encodings of INI files: Windows-1251, which files made on Windows use, and
// UTF-8 for text that Windows-1251 cannot hold. The conversions come from Qt (ICU);
// Windows-1251 maps every one of its 256 bytes to a character and back, so a file read
// and written again keeps its bytes.
namespace rondelia::platform {

// The text of bytes that are valid UTF-8; a byte order mark stays in the text as U+FEFF.
std::optional<QString> decodeValidUtf8(QByteArrayView bytes);

QString decodeWindows1251(QByteArrayView bytes);
bool hasWindows1251Form(QStringView text);
// Only for text that has a Windows-1251 form.
QByteArray encodeWindows1251(QStringView text);

} // namespace rondelia::platform
