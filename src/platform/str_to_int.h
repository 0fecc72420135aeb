#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace rondelia::platform {

enum class IntegerSyntax {
    // What the operator types: leading blanks, a sign, then decimal digits, or
    // hexadecimal digits after "$", "x", "X", "0x" or "0X".
    Typed,
    // An INI value (already stripped of its surrounding blanks): a sign, then decimal
    // digits, or hexadecimal digits after "$", "0x" or "0X".
    Profile,
};

// Decimal must lie in the signed 32-bit range. Hexadecimal is a 32-bit pattern, as the
// established conversion reads it: up to FFFFFFFF, which is -1; a minus sign negates
// the pattern ("-$80000000" is the least integer). Anything else, including blanks after
// the number or a prefix without digits, has no value.
std::optional<int> parseInteger(QStringView text, IntegerSyntax syntax);

// The standard conversion of typed numbers; throws Error
// "'<text>' is not a valid integer value".
int StrToInt(const QString& text);
bool TryStrToInt(const QString& text, int& value);

} // namespace rondelia::platform
