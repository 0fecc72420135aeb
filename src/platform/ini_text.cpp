#include "ini_text.h"

namespace rondelia::platform::ini {

namespace {

// A line break inside a value is stored as this mark followed by 'n' (LF) or 'r' (CR),
// and the mark itself is doubled. The mark has no Windows-1251 form, so no file written
// on Windows can hold it and such files read exactly as Windows reads them; a value
// that needs it makes the file UTF-8, where it is a visible symbol (U+2424, SYMBOL FOR
// NEWLINE). Backslash escapes were no choice: Windows paths are full of "\n".
constexpr QChar breakMark(0x2424);
constexpr QChar byteOrderMark(0xFEFF);

QStringView withoutByteOrderMark(QStringView line) {
    return line.startsWith(byteOrderMark) ? line.mid(1) : line;
}

bool hasLineBreak(QStringView text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

bool hasBlankAtEnds(QStringView text) {
    return !text.isEmpty() && (isBlank(text.front()) || isBlank(text.back()));
}

} // namespace

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r';
}

QStringView trimmed(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

std::optional<QStringView> sectionName(QStringView line) {
    const QStringView text = trimmed(withoutByteOrderMark(line));
    if (!text.startsWith(u'[')) return std::nullopt;
    const qsizetype close = text.lastIndexOf(u']');
    if (close < 1) return std::nullopt;
    return trimmed(text.mid(1, close - 1));
}

std::optional<KeyLine> keyLine(QStringView line) {
    if (sectionName(line)) return std::nullopt;
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0) return std::nullopt;
    const QStringView key = trimmed(withoutByteOrderMark(line.left(equals)));
    if (key.isEmpty()) return std::nullopt;
    qsizetype valueStart = equals + 1;
    while (valueStart < line.size() && isBlank(line[valueStart])) ++valueStart;
    return KeyLine{key, valueStart};
}

QString valueOf(QStringView stored) {
    QStringView text = trimmed(stored);
    if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
        text = text.mid(1, text.size() - 2);
    if (!text.contains(breakMark)) return text.toString();

    QString value;
    value.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        if (c == breakMark && (next == u'n' || next == u'r' || next == breakMark)) {
            value += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : breakMark;
            ++i;
        } else {
            value += c;
        }
    }
    return value;
}

QString storedValue(QStringView value) {
    QString stored;
    stored.reserve(value.size() + 2);
    for (const QChar c : value) {
        if (c == u'\n')
            stored += QStringView(u"\u2424n");
        else if (c == u'\r')
            stored += QStringView(u"\u2424r");
        else if (c == breakMark)
            stored += QStringView(u"\u2424\u2424");
        else
            stored += c;
    }
    const bool quote = !stored.isEmpty() &&
                       (hasBlankAtEnds(stored) || stored.front() == u'"' || stored.back() == u'"');
    return quote ? u'"' + stored + u'"' : stored;
}

std::size_t nameHash(QStringView name) {
    // FNV-1a over the case-folded UTF-16 units, as the comparison folds them one by one.
    // Units of a surrogate pair count alike whatever they are: the comparison folds them
    // as a pair, so folding them alone could set apart names that it finds equal.
    std::size_t hash = 14695981039346656037u;
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        char32_t folded = unit;
        if (unit >= u'A' && unit <= u'Z')
            folded = char32_t(unit - u'A' + u'a');
        else if (c.isSurrogate())
            folded = 0xD800;
        else if (unit >= 0x80)
            folded = QChar::toCaseFolded(char32_t(unit));
        hash = (hash ^ folded) * 1099511628211u;
    }
    return hash;
}

QString sectionNameProblem(QStringView name) {
    if (name.isEmpty()) return QStringLiteral("An INI section needs a name");
    if (hasLineBreak(name) || hasBlankAtEnds(name))
        return QStringLiteral("'%1' cannot be the name of an INI section").arg(name);
    return {};
}

QString keyNameProblem(QStringView name) {
    if (name.isEmpty()) return QStringLiteral("An INI key needs a name");
    // A leading byte order mark is dropped on reading, so that key could never be found.
    if (hasLineBreak(name) || hasBlankAtEnds(name) || name.contains(u'=') ||
        name.startsWith(u'[') || name.startsWith(byteOrderMark))
        return QStringLiteral("'%1' cannot be the name of an INI key").arg(name);
    return {};
}

} // namespace rondelia::platform::ini
