#include "ini_file.h"

#include "atomic_file.h"
#include "error.h"
#include "ini_text.h"
#include "str_to_int.h"
#include "text_encoding.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace rondelia::platform {

namespace {

bool sameName(QStringView a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

enum class ReadOutcome { Read, Missing, Unreadable };

// Reads the regular file at path if it holds at most maxBytes. Anything else is
// unreadable without a byte read: a FIFO would block the open until a writer comes, a
// device can block too or never end, and a large file, such as a recording opened as a
// session by mistake, costs memory many times its size.
ReadOutcome readSmallRegularFile(const QString& path, qsizetype maxBytes, QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    // Opening a device can act on it (some start a watchdog or rewind a tape), so what is
    // plainly no file is not even opened. The decision is made on the open descriptor.
    if (!S_ISREG(status.st_mode)) return ReadOutcome::Unreadable;

    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    const auto outcome = [&] {
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxBytes)
            return ReadOutcome::Unreadable;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return ReadOutcome::Unreadable;
        // The file may grow after fstat, and some files (in /proc) give a size of 0: read
        // up to one byte past the limit, which tells a file that is too large.
        bytes.resize(std::min<qsizetype>(status.st_size, maxBytes) + 1);
        qsizetype filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                if (filled > maxBytes) return ReadOutcome::Unreadable;
                bytes.resize(std::min(std::max<qsizetype>(2 * filled, 64 * 1024), maxBytes + 1));
            }
            const ssize_t got =
                ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return ReadOutcome::Unreadable;
            if (got == 0) break;
            filled += got;
        }
        bytes.truncate(filled);
        return ReadOutcome::Read;
    }();
    ::close(fd);
    if (outcome != ReadOutcome::Read) bytes.clear();
    return outcome;
}

bool isAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0; });
}

// The end of the line that starts at start, and where the next one starts. The line ends
// at LF; a CR before the LF belongs to the line end.
template <typename Text, typename Char>
std::pair<qsizetype, qsizetype> lineEnd(const Text& all, qsizetype start, Char lf) {
    qsizetype end = all.indexOf(lf, start);
    const qsizetype next = end < 0 ? all.size() : end + 1;
    if (end < 0) end = all.size();
    if (end > start && all.at(end - 1) == Char('\r')) --end;
    return {end, next};
}

} // namespace

TIniFile::TIniFile(const QString& path) : m_path(path) {
    load();
}

TIniFile::Line TIniFile::makeLine(QString text) {
    static_assert(sizeof(Line) <= 64, "one per line of the file: see MaxFileBytes");
    Q_ASSERT(text.size() <= std::numeric_limits<std::int32_t>::max());
    Line line;
    line.text = std::move(text);
    line.needsUtf8 = !hasWindows1251Form(line.text);
    const QStringView view(line.text);
    const auto setName = [&](QStringView name) {
        line.nameStart = static_cast<std::int32_t>(name.data() - view.data());
        line.nameLength = static_cast<std::int32_t>(name.size());
    };
    if (const auto section = ini::sectionName(view)) {
        line.kind = Kind::Section;
        setName(*section);
    } else if (const auto key = ini::keyLine(view)) {
        line.kind = Kind::Key;
        setName(key->key);
        line.valueStart = static_cast<std::int32_t>(key->valueStart);
    } else {
        const QStringView content = ini::trimmed(view);
        line.kind = content.isEmpty()                                      ? Kind::Blank
                    : content.startsWith(u';') || content.startsWith(u'#') ? Kind::Comment
                                                                           : Kind::Other;
    }
    return line;
}

void TIniFile::load() {
    QByteArray bytes;
    switch (readSmallRegularFile(m_path, MaxFileBytes, bytes)) {
    case ReadOutcome::Missing:
        return;
    case ReadOutcome::Unreadable:
        m_unreadable = true;
        return;
    case ReadOutcome::Read:
        break;
    }
    m_onDisk = true;

    const std::optional<QString> utf8Text = decodeValidUtf8(bytes);
    const Encoding encoding = utf8Text ? Encoding::Utf8 : Encoding::Windows1251;
    const QString text = utf8Text ? *utf8Text : decodeWindows1251(bytes);
    // LF is one byte in both encodings and always the character LF, so the lines of the
    // bytes and of the text pair up. A final LF ends the last line rather than starting an
    // empty one.
    m_lines.reserve(static_cast<std::size_t>(bytes.count('\n') + (bytes.endsWith('\n') ? 0 : 1)));
    qsizetype byteStart = 0;
    qsizetype textStart = 0;
    while (byteStart < bytes.size() && textStart < text.size()) {
        const auto [byteEnd, byteNext] = lineEnd(bytes, byteStart, '\n');
        const auto [textEnd, textNext] = lineEnd(text, textStart, QChar(u'\n'));
        Line line = makeLine(text.mid(textStart, textEnd - textStart));
        const QByteArrayView lineBytes(bytes.constData() + byteStart, byteEnd - byteStart);
        // An ASCII line has the same bytes in either encoding, so a write can make them
        // again from the text; not keeping them halves what a file of short lines costs.
        if (!isAscii(lineBytes)) {
            line.bytes = lineBytes.toByteArray();
            line.encoding = encoding;
        }
        m_lines.push_back(std::move(line));
        byteStart = byteNext;
        textStart = textNext;
    }
    Q_ASSERT(byteStart == bytes.size() && textStart == text.size());
}

std::optional<std::size_t> TIniFile::findSection(const QString& section) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].kind == Kind::Section && sameName(m_lines[i].name(), section)) return i;
    return std::nullopt;
}

std::optional<std::size_t> TIniFile::findKey(std::size_t header, const QString& key) const {
    for (std::size_t i = header + 1; i < m_lines.size() && m_lines[i].kind != Kind::Section; ++i)
        if (m_lines[i].kind == Kind::Key && sameName(m_lines[i].name(), key)) return i;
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
    // Every character takes at least one byte of the file.
    if (section.size() + key.size() + stored.size() > MaxFileBytes) throwUnableToWrite();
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
    if (!utf8 && !isAscii(bytes) && decodeValidUtf8(bytes)) bytes = encodeLines(lines, true);
    // A file this store would refuse to read must not be made: it could then never be
    // replaced either.
    if (bytes.size() > MaxFileBytes) throwUnableToWrite();
    if (!replaceFileAtomically(m_path, bytes)) throwUnableToWrite();
    m_lines = std::move(lines);
    m_onDisk = true;
}

void TIniFile::throwUnableToWrite() const {
    throw Error(QStringLiteral("Unable to write to %1").arg(m_path));
}

} // namespace rondelia::platform
