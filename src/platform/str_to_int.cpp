/*
 * Turns text into a 32-bit int in one pass: skip blanks (typed syntax only), read a sign,
 * recognise a hexadecimal prefix, then add up digits in 64 bits against a range limit. The sign is
 * applied last as two's complement. StrToInt throws on failure, while TryStrToInt returns false.
 */
#include "str_to_int.h"

#include "error.h"

#include <cstdint>

namespace rondelia::platform {

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

bool isX(QChar c) {
    return c == u'x' || c == u'X';
}

} // namespace

std::optional<int> parseInteger(QStringView text, IntegerSyntax syntax) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (syntax == IntegerSyntax::Typed)
        while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;

    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';

    qsizetype prefix = 0; // of a hexadecimal number
    // "0x" is tested first, so "0x1F" takes a two-character prefix; a lone "x" counts only in
    // Typed syntax.
    if (i + 1 < n && text[i] == u'0' && isX(text[i + 1]))
        prefix = 2;
    else if (i < n && (text[i] == u'$' || (syntax == IntegerSyntax::Typed && isX(text[i]))))
        prefix = 1;
    const int base = prefix ? 16 : 10;
    i += prefix;

    if (i == n) return std::nullopt; // no digits at all
    // A negative decimal may reach 2147483648, so "-2147483648" parses while "2147483648" fails.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0 || digit >= base) return std::nullopt;
        magnitude = magnitude * base + digit;
        // Checked after every digit, so the magnitude never exceeds limit*16+15 and cannot
        // overflow 64 bits.
        if (magnitude > limit) return std::nullopt;
    }

    auto pattern = static_cast<std::uint32_t>(magnitude);
    // "-$1" gives pattern 0xFFFFFFFF, which is -1.
    if (negative) pattern = 0u - pattern; // two's complement, also for hexadecimal patterns
    return static_cast<std::int32_t>(pattern);
}

int StrToInt(const QString& text) {
    if (const auto value = parseInteger(text, IntegerSyntax::Typed)) return *value;
    throw Error(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

bool TryStrToInt(const QString& text, int& value) {
    const auto parsed = parseInteger(text, IntegerSyntax::Typed);
    // On failure, value keeps whatever it held.
    if (parsed) value = *parsed;
    return parsed.has_value();
}

} // namespace rondelia::platform
