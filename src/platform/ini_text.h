#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>

// The text of one line of an INI file, as Windows profile files read it: "[name]" opens
// a section, "key=value" sets a key, every other line is kept and ignored. Names and
// values lose the blanks around them; a value in double quotes loses that one pair.
namespace rondelia::platform::ini {

// Space, tab, vertical tab, form feed and a stray carriage return.
bool isBlank(QChar c);
QStringView trimmed(QStringView text);

// The name of the section a line opens: the text between '[' and the last ']'.
std::optional<QStringView> sectionName(QStringView line);

struct KeyLine {
    QStringView key;
    qsizetype valueStart; // index of the value's first character after the blanks
};
// A line "key=value" with a non-empty key (a line that opens a section is none).
std::optional<KeyLine> keyLine(QStringView line);

// What a stored value means, and the stored form of a value; storedValue never holds a
// line break, and valueOf(storedValue(v)) == v for every v.
QString valueOf(QStringView stored);
QString storedValue(QStringView value);

// A hash of a section or key name that two names equal without regard to case (as
// QStringView::compare with Qt::CaseInsensitive has it) always share.
std::size_t nameHash(QStringView name);

// Why a name cannot be written, or an empty string when it can.
QString sectionNameProblem(QStringView name);
QString keyNameProblem(QStringView name);

} // namespace rondelia::platform::ini
