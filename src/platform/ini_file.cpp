#include "ini_file.h"

#include "atomic_file.h"
#include "error.h"
#include "ini_text.h"
#include "str_to_int.h"
#include "text_encoding.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace rondelia::platform {

namespace {

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Splits at LF; a CR before the LF belongs to the line end. A final LF ends the last line
// rather than starting an empty one.
template <typename Text, typename Char> std::vector<Text> splitLines(const Text& all, Char lf) {
    std::vector<Text> lines;
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf(lf, start);
        const qsizetype next = end < 0 ? all.size() : end + 1;
        if (end < 0) end = all.size();
        if (end > start && all.at(end - 1) == Char('\r')) --end;
        lines.push_back(all.mid(start, end - start));
        start = next;
    }
    return lines;
}

} // namespace

TIniFile::TIniFile(const QString& path) : m_path(path) {
    load();
}

TIniFile::Line TIniFile::makeLine(QString text) {
    Line line;
    line.text = std::move(text);
    line.needsUtf8 = !hasWindows1251Form(line.text);
    const QStringView view(line.text);
    if (const auto section = ini::sectionName(view)) {
        line.kind = Kind::Section;
        line.name = section->toString();
    } else if (const auto key = ini::keyLine(view)) {
        line.kind = Kind::Key;
        line.name = key->key.toString();
        line.valueStart = key->valueStart;
    } else {
        const QStringView content = ini::trimmed(view);
        line.kind = content.isEmpty()                                      ? Kind::Blank
                    : content.startsWith(u';') || content.startsWith(u'#') ? Kind::Comment
                                                                           : Kind::Other;
    }
    return line;
}

void TIniFile::load() {
    const QFileInfo info(m_path);
    if (!info.exists()) return;
    QFile file(m_path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        m_unreadable = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_unreadable = true;
        return;
    }
    m_onDisk = true;

    const std::optional<QString> utf8Text = decodeValidUtf8(bytes);
    const bool utf8 = utf8Text.has_value();
    const QString text = utf8 ? *utf8Text : decodeWindows1251(bytes);
    // LF is one byte in both encodings and always the character LF, so the lines of the
    // bytes and of the text pair up.
    const std::vector<QByteArray> byteLines = splitLines(bytes, '\n');
    const std::vector<QString> textLines = splitLines(text, QChar(u'\n'));
    Q_ASSERT(byteLines.size() == textLines.size());
    m_lines.reserve(textLines.size());
    for (std::size_t i = 0; i < textLines.size() && i < byteLines.size(); ++i) {
        Line line = makeLine(textLines[i]);
        line.bytes = byteLines[i];
        line.encoding = utf8 ? Encoding::Utf8 : Encoding::Windows1251;
        m_lines.push_back(std::move(line));
    }
}

std::optional<std::size_t> TIniFile::findSection(const QString& section) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].kind == Kind::Section && sameName(m_lines[i].name, section)) return i;
    return std::nullopt;
}

std::optional<std::size_t> TIniFile::findKey(std::size_t header, const QString& key) const {
    for (std::size_t i = header + 1; i < m_lines.size() && m_lines[i].kind != Kind::Section; ++i)
        if (m_lines[i].kind == Kind::Key && sameName(m_lines[i].name, key)) return i;
    return std::nullopt;
}

// After the section's last line that is neither blank nor a comment: blank lines and
// comments at a section's end usually introduce the next section.
std::size_t TIniFile::insertionPoint(std::size_t header) const {
    std::size_t point = header + 1;
    for (std::size_t i = header + 1; i < m_lines.size() && m_lines[i].kind != Kind::Section; ++i)
        if (m_lines[i].kind != Kind::Blank && m_lines[i].kind != Kind::Comment) point = i + 1;
    return point;
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const auto header = findSection(section);
    if (!header) return defaultValue;
    const auto index = findKey(*header, key);
    if (!index) return defaultValue;
    const Line& line = m_lines[*index];
    return ini::valueOf(QStringView(line.text).mid(line.valueStart));
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    return parseInteger(ReadString(section, key, QString()), IntegerSyntax::Profile)
        .value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    for (const QString& problem : {ini::sectionNameProblem(section), ini::keyNameProblem(key)})
        if (!problem.isEmpty()) throw Error(problem);
    if (m_unreadable) throwUnableToWrite();

    const QString stored = ini::storedValue(value);
    std::vector<Line> lines = m_lines;
    if (const auto header = findSection(section)) {
        if (const auto index = findKey(*header, key)) {
            const Line& old = lines[*index];
            QString text = old.text.left(old.valueStart) + stored;
            if (m_onDisk && text == old.text) return; // it is there already
            lines[*index] = makeLine(std::move(text));
        } else {
            const auto at = static_cast<std::ptrdiff_t>(insertionPoint(*header));
            lines.insert(lines.begin() + at, makeLine(key + u'=' + stored));
        }
    } else {
        if (!lines.empty() && lines.back().kind != Kind::Blank) lines.push_back(makeLine({}));
        lines.push_back(makeLine(u'[' + section + u']'));
        lines.push_back(makeLine(key + u'=' + stored));
    }
    store(std::move(lines));
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::BeginUpdate() {
    if (m_updateDepth++ == 0) m_committedLines = m_lines;
}

void TIniFile::EndUpdate() {
    if (m_updateDepth == 0 || --m_updateDepth > 0) return;
    std::vector<Line> committed = std::move(m_committedLines);
    m_committedLines.clear();
    if (!std::exchange(m_pending, false)) return;
    try {
        commit(m_lines);
    } catch (const Error&) {
        m_lines = std::move(committed);
        throw;
    }
}

void TIniFile::store(std::vector<Line> lines) {
    if (m_updateDepth > 0) {
        m_lines = std::move(lines);
        m_pending = true;
    } else {
        commit(std::move(lines));
    }
}

QByteArray TIniFile::encodeLines(std::vector<Line>& lines, bool utf8) {
    const Encoding encoding = utf8 ? Encoding::Utf8 : Encoding::Windows1251;
    qsizetype size = 0;
    for (Line& line : lines) {
        if (line.encoding != encoding) {
            line.bytes = utf8 ? line.text.toUtf8() : encodeWindows1251(line.text);
            line.encoding = encoding;
        }
        size += line.bytes.size() + 2;
    }
    QByteArray bytes;
    bytes.reserve(size);
    for (const Line& line : lines) {
        bytes += line.bytes;
        bytes += "\r\n";
    }
    return bytes;
}

void TIniFile::commit(std::vector<Line> lines) {
    const bool utf8 =
        std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.needsUtf8; });
    QByteArray bytes = encodeLines(lines, utf8);
    // Windows-1251 letters can pair up into valid UTF-8 ("ЛЁ" is CB A8), and once no
    // other byte of the file is invalid UTF-8 the file would read back as other text.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0; });
    if (!utf8 && !ascii && decodeValidUtf8(bytes)) bytes = encodeLines(lines, true);
    if (!replaceFileAtomically(m_path, bytes)) throwUnableToWrite();
    m_lines = std::move(lines);
    m_onDisk = true;
}

void TIniFile::throwUnableToWrite() const {
    throw Error(QStringLiteral("Unable to write to %1").arg(m_path));
}

} // namespace rondelia::platform
