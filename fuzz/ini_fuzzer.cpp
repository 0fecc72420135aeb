// Any bytes as an INI file: reading never fails, and writes of names and values taken from
// the input, to sections and keys the file has and to new ones, read back unchanged from
// the object and from a fresh reading of the file, while every other line stays and every
// other key keeps its value.
//
// Input: the file's bytes, then (after the last "\n#ops\n", if any) the writes, each a
// choice of section and key and a value.

#include "error.h"
#include "ini_file.h"
#include "ini_text.h"
#include "text_encoding.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using rondelia::platform::Error;
using rondelia::platform::TIniFile;
namespace ini = rondelia::platform::ini;

constexpr std::size_t kMaxWrites = 8;
constexpr std::size_t kMaxKeysChecked = 64;

struct Entry {
    QString section;
    QString key;
};

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString folder() {
    static const QString path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ini_fuzzer.XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return QString::fromStdString(pattern);
    }();
    return path;
}

[[noreturn]] void fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "ini_fuzzer: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail("cannot read back", path);
    return file.readAll();
}

// The file's lines as text, decoded as the store decodes them; a CR before LF is part of
// the line end.
QStringList textLines(const QByteArray& bytes) {
    const std::optional<QString> utf8 = rondelia::platform::decodeValidUtf8(bytes);
    const QString text = utf8 ? *utf8 : rondelia::platform::decodeWindows1251(bytes);
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    for (QString& line : lines)
        if (line.endsWith(u'\r')) line.chop(1);
    return lines;
}

// The keys of the first section of each name, in file order: what a read finds.
std::vector<Entry> entriesOf(const QStringList& lines) {
    std::vector<Entry> entries;
    QStringList sections;
    QString section;
    bool inSection = false; // and the first of its name: a read never looks further
    for (const QString& line : lines) {
        if (const auto name = ini::sectionName(line)) {
            section = name->toString();
            inSection = !sections.contains(section, Qt::CaseInsensitive);
            sections << section;
        } else if (const auto key = ini::keyLine(line); key && inSection) {
            entries.push_back({section, key->key.toString()});
        }
        if (entries.size() >= kMaxKeysChecked) break;
    }
    return entries;
}

QString textFrom(FuzzedDataProvider& input, std::size_t maxLength) {
    const std::string bytes = input.ConsumeRandomLengthString(maxLength);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray all(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray separator("\n#ops\n");
    const qsizetype split = all.lastIndexOf(separator);
    const QByteArray original = split < 0 ? all : all.left(split);
    const QByteArray script = split < 0 ? QByteArray() : all.mid(split + separator.size());

    const QString path = folder() + QStringLiteral("/setup.ini");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(original) != original.size())
            fail("cannot write the input file");
    }

    const QStringList oldLines = textLines(original);
    const std::vector<Entry> oldEntries = entriesOf(oldLines);

    TIniFile file(path);
    std::vector<QString> oldValues;
    for (const Entry& e : oldEntries) {
        oldValues.push_back(file.ReadString(e.section, e.key, QStringLiteral("\x01missing")));
        if (oldValues.back() == QStringLiteral("\x01missing"))
            fail("a key of the file is missing", e.key);
        (void)file.ReadInteger(e.section, e.key, -1);
        (void)file.ReadBool(e.section, e.key, false);
    }

    FuzzedDataProvider input(reinterpret_cast<const std::uint8_t*>(script.constData()),
                             std::size_t(script.size()));
    struct Written {
        Entry entry;
        QString value;
    };
    std::vector<Written> written;
    const bool batch = input.ConsumeBool();
    if (batch) file.BeginUpdate();
    while (input.remaining_bytes() > 0 && written.size() < kMaxWrites) {
        Entry target;
        const bool existing = !oldEntries.empty() && input.ConsumeBool();
        if (existing) {
            target =
                oldEntries[input.ConsumeIntegralInRange<std::size_t>(0, oldEntries.size() - 1)];
            if (input.ConsumeBool()) target.key = textFrom(input, 16);
        } else {
            target = {textFrom(input, 16), textFrom(input, 16)};
        }
        const QString value = textFrom(input, 64);
        try {
            file.WriteString(target.section, target.key, value);
        } catch (const Error&) {
            // An unstorable name is refused before anything changes.
            if (ini::sectionNameProblem(target.section).isEmpty() &&
                ini::keyNameProblem(target.key).isEmpty())
                fail("a storable name was refused", target.section + u'/' + target.key);
            continue;
        }
        if (file.ReadString(target.section, target.key, {}) != value)
            fail("a written value does not read back", target.key);
        std::erase_if(written, [&](const Written& w) {
            return sameName(w.entry.section, target.section) && sameName(w.entry.key, target.key);
        });
        written.push_back({target, value});
    }
    if (batch) file.EndUpdate();

    TIniFile reread(path);
    for (const Written& w : written)
        for (const TIniFile* store : {&file, &reread})
            if (store->ReadString(w.entry.section, w.entry.key, QStringLiteral("\x01missing")) !=
                w.value)
                fail("a written value does not read back from the file", w.entry.key);

    auto isWritten = [&](const QString& section, const QString& key) {
        for (const Written& w : written)
            if (sameName(w.entry.section, section) && sameName(w.entry.key, key)) return true;
        return false;
    };
    for (std::size_t i = 0; i < oldEntries.size(); ++i) {
        const Entry& e = oldEntries[i];
        if (isWritten(e.section, e.key)) continue;
        if (reread.ReadString(e.section, e.key, {}) != oldValues[i])
            fail("an unwritten key changed its value", e.key);
    }

    // Every old line is still there, in order, but those of the written keys.
    if (written.empty()) return 0;
    const QStringList newLines = textLines(fileBytes(path));
    qsizetype next = 0;
    QString section;
    for (const QString& line : oldLines) {
        if (const auto name = ini::sectionName(line)) section = name->toString();
        if (const auto key = ini::keyLine(line); key && isWritten(section, key->key.toString()))
            continue;
        while (next < newLines.size() && newLines[next] != line) ++next;
        if (next == newLines.size()) fail("a line was lost", line);
        ++next;
    }
    return 0;
}
