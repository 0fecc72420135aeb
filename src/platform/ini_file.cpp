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

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a key's lines are in the key index: its section and its name together.
std::size_t keyHash(std::uint32_t section, QStringView key) {
    return ini::nameHash(key) ^ (std::size_t(section) * 0x9E3779B97F4A7C15u);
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
        addLoadedLine(std::move(line));
        byteStart = byteNext;
        textStart = textNext;
    }
    Q_ASSERT(byteStart == bytes.size() && textStart == text.size());
}

void TIniFile::addLoadedLine(Line line) {
    if (line.kind == Kind::Section) {
        const auto number = static_cast<std::uint32_t>(m_sections.size());
        m_sectionIndex.insert(ini::nameHash(line.name()), {number, 0});
        m_sections.push_back(Section{std::move(line), {}, 0});
        return;
    }
    if (m_sections.empty()) {
        m_leadIn.push_back(std::move(line)); // a key here belongs to no section
        return;
    }
    const auto number = static_cast<std::uint32_t>(m_sections.size() - 1);
    Section& section = m_sections.back();
    const auto place = static_cast<std::uint32_t>(section.body.size());
    const Kind kind = line.kind;
    section.body.push_back(std::move(line));
    if (kind != Kind::Blank && kind != Kind::Comment) section.keyEnd = place + 1;
    if (kind == Kind::Key) indexKey(number, place);
}

std::vector<TIniFile::Line>& TIniFile::bodyOf(std::uint32_t section) {
    return section == NoSection ? m_leadIn : m_sections[section].body;
}

// The first section of that name in the file, as Windows finds it.
std::optional<std::uint32_t> TIniFile::findSection(QStringView section) const {
    std::optional<std::uint32_t> first;
    m_sectionIndex.forEach(ini::nameHash(section), [&](ini::PlaceIndex::Place place) {
        if ((!first || place.section < *first) &&
            sameName(m_sections[place.section].header.name(), section))
            first = place.section;
    });
    return first;
}

// The section's first key of that name.
std::optional<std::uint32_t> TIniFile::findKey(std::uint32_t section, QStringView key) const {
    std::optional<std::uint32_t> first;
    m_keyIndex.forEach(keyHash(section, key), [&](ini::PlaceIndex::Place place) {
        if (place.section == section && (!first || place.line < *first) &&
            sameName(m_sections[section].body[place.line].name(), key))
            first = place.line;
    });
    return first;
}

void TIniFile::indexKey(std::uint32_t section, std::uint32_t line) {
    m_keyIndex.insert(keyHash(section, m_sections[section].body[line].name()), {section, line});
}

void TIniFile::unindexKey(std::uint32_t section, std::uint32_t line) {
    m_keyIndex.erase(keyHash(section, m_sections[section].body[line].name()), {section, line});
}

void TIniFile::insertKey(std::uint32_t number, Line line) {
    Q_ASSERT(line.kind == Kind::Key);
    Section& section = m_sections[number];
    const std::uint32_t place = section.keyEnd;
    // Only blank lines and comments follow, so no indexed line moves.
    section.body.insert(section.body.begin() + place, std::move(line));
    section.keyEnd = place + 1;
    indexKey(number, place);
    m_changes.push_back(Change{Change::What::InsertedKey, number, place, {}});
}

void TIniFile::addSection(Line header, Line key) {
    Q_ASSERT(header.kind == Kind::Section && key.kind == Kind::Key);
    // A blank line ahead of the new section, unless the file ends in one already.
    const std::uint32_t last =
        m_sections.empty() ? NoSection : std::uint32_t(m_sections.size() - 1);
    const std::vector<Line>& lastBody = bodyOf(last);
    const Kind lastKind = !lastBody.empty()   ? lastBody.back().kind
                          : last != NoSection ? m_sections[last].header.kind
                                              : Kind::Blank; // an empty file
    if (lastKind != Kind::Blank) {
        bodyOf(last).push_back(makeLine({}));
        m_changes.push_back(Change{Change::What::AddedBlank, last, 0, {}});
    }
    const auto number = static_cast<std::uint32_t>(m_sections.size());
    m_sectionIndex.insert(ini::nameHash(header.name()), {number, 0});
    m_sections.push_back(Section{std::move(header), {}, 0});
    m_changes.push_back(Change{Change::What::AddedSection, number, 0, {}});
    m_sections.back().body.push_back(std::move(key));
    m_sections.back().keyEnd = 1;
    indexKey(number, 0);
}

void TIniFile::takeBack() {
    for (auto change = m_changes.rbegin(); change != m_changes.rend(); ++change) {
        switch (change->what) {
        case Change::What::ReplacedKey:
            // The same key name: the index holds as it is.
            m_sections[change->section].body[change->line] = std::move(change->old);
            break;
        case Change::What::InsertedKey: {
            Section& section = m_sections[change->section];
            unindexKey(change->section, change->line);
            section.body.erase(section.body.begin() + change->line);
            section.keyEnd = change->line;
            break;
        }
        case Change::What::AddedSection: {
            // Its other keys came later and have gone already.
            Q_ASSERT(change->section + 1 == m_sections.size());
            Section& section = m_sections.back();
            for (std::uint32_t line = 0; line < section.body.size(); ++line)
                if (section.body[line].kind == Kind::Key) unindexKey(change->section, line);
            m_sectionIndex.erase(ini::nameHash(section.header.name()), {change->section, 0});
            m_sections.pop_back();
            break;
        }
        case Change::What::AddedBlank:
            bodyOf(change->section).pop_back();
            break;
        }
    }
    m_changes.clear();
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const auto number = findSection(section);
    if (!number) return defaultValue;
    const auto place = findKey(*number, key);
    if (!place) return defaultValue;
    const Line& line = m_sections[*number].body[*place];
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
    if (const auto number = findSection(section)) {
        if (const auto place = findKey(*number, key)) {
            Line& old = m_sections[*number].body[*place];
            QString text = old.text.left(old.valueStart) + stored;
            if (m_onDisk && text == old.text) return; // it is there already
            Line line = makeLine(std::move(text));
            // The part before the value is kept, so the line names the same key.
            Q_ASSERT(line.kind == Kind::Key && line.name() == old.name());
            m_changes.push_back(Change{Change::What::ReplacedKey, *number, *place,
                                       std::exchange(old, std::move(line))});
        } else {
            insertKey(*number, makeLine(key + u'=' + stored));
        }
    } else {
        addSection(makeLine(u'[' + section + u']'), makeLine(key + u'=' + stored));
    }
    if (m_updateDepth == 0) commitOrTakeBack();
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::BeginUpdate() {
    ++m_updateDepth;
}

void TIniFile::EndUpdate() {
    if (m_updateDepth == 0 || --m_updateDepth > 0) return;
    if (!m_changes.empty()) commitOrTakeBack();
}

template <typename Visit> void TIniFile::forEachLine(Visit&& visit) {
    for (Line& line : m_leadIn) visit(line);
    for (Section& section : m_sections) {
        visit(section.header);
        for (Line& line : section.body) visit(line);
    }
}

QByteArray TIniFile::encodeLines(bool utf8) {
    const Encoding encoding = utf8 ? Encoding::Utf8 : Encoding::Windows1251;
    qsizetype size = 0;
    forEachLine([&](Line& line) {
        if (line.encoding != encoding) {
            line.bytes = utf8 ? line.text.toUtf8() : encodeWindows1251(line.text);
            line.encoding = encoding;
        }
        size += line.bytes.size() + 2;
    });
    QByteArray bytes;
    bytes.reserve(size);
    forEachLine([&](const Line& line) {
        bytes += line.bytes;
        bytes += "\r\n";
    });
    return bytes;
}

// Writes what the lines hold; on success the changes are the file's.
void TIniFile::commit() {
    bool utf8 = false;
    forEachLine([&](const Line& line) { utf8 = utf8 || line.needsUtf8; });
    QByteArray bytes = encodeLines(utf8);
    // Windows-1251 letters can pair up into valid UTF-8 ("ЛЁ" is CB A8), and once no
    // other byte of the file is invalid UTF-8 the file would read back as other text.
    if (!utf8 && !isAscii(bytes) && decodeValidUtf8(bytes)) bytes = encodeLines(true);
    // A file this store would refuse to read must not be made: it could then never be
    // replaced either.
    if (bytes.size() > MaxFileBytes) throwUnableToWrite();
    if (!replaceFileAtomically(m_path, bytes)) throwUnableToWrite();
    m_changes.clear();
    m_onDisk = true;
}

// A failed commit leaves the lines as the file holds them.
void TIniFile::commitOrTakeBack() {
    try {
        commit();
    } catch (...) {
        takeBack();
        throw;
    }
}

void TIniFile::throwUnableToWrite() const {
    throw Error(QStringLiteral("Unable to write to %1").arg(m_path));
}

} // namespace rondelia::platform
