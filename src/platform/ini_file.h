#pragma once

#include "ini_index.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace rondelia::platform {

// An INI file with the semantics of Windows profile files, so that files made on Windows
// and by hand keep working:
// - section and key names match without regard to case, the first match wins;
// - a read never fails and never touches the file; what is missing or unreadable gives
//   the default, and anything but a regular file of at most MaxFileBytes is unreadable;
// - a write replaces the value where it stands, adds a missing key at the end of its
//   section (ahead of the blank lines and comments that close it, which usually belong to
//   the next section), a missing section at the end of the file, creates a missing file,
//   and keeps every other line byte for byte;
// - each write commits at once, atomically (see replaceFileAtomically), and throws Error
//   "Unable to write to <path>" when it cannot, leaving the file as it was.
// The file is read once, when the object is made, and kept in memory; it is meant to
// live for one reading or writing pass. Sections and keys are indexed by name, so a read
// or a write takes as long in a session of a thousand players as in one of four (saving
// one runs on the GUI thread, between the ticks that carry out the fades).
//
// A commit costs a few milliseconds (two flushes to disk), so a caller that writes many
// keys may put them between BeginUpdate() and EndUpdate(): they then go to the file in
// one commit, or not at all.
//
// Text: UTF-8 when the file's bytes are valid UTF-8, else Windows-1251. A write stores
// the whole file in Windows-1251 when all its text has a Windows-1251 form and those
// bytes would not pass for UTF-8, else in UTF-8. Lines end in CR LF when written; LF
// alone is read as well.
class TIniFile {
public:
    // A file larger than this is not read: it is taken as unreadable, and so never
    // replaced. A write that would make the file larger fails. A session of the most
    // players the program allows (1024), with paths and captions of about 100 characters,
    // is 340 KB; with paths and captions of 250 Cyrillic letters, in UTF-8, 1.2 MB. A file
    // at the limit holding nothing but line breaks (4 million empty lines, the dearest
    // case per byte) took 275 MB and a second to load.
    static constexpr qsizetype MaxFileBytes = 4 * 1024 * 1024;

    explicit TIniFile(const QString& path);

    const QString& FileName() const { return m_path; }

    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    // Decimal, or hexadecimal after "0x", "0X" or "$", with an optional sign; anything
    // else, or a number outside 32 bits, gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // An integer as above; any value but 0 is true.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    // Any value can be written and reads back unchanged: the writer quotes values that
    // have blanks or a double quote at either end and stores line breaks in a form of
    // its own. A section or key name that cannot be stored (empty, a line break, blanks
    // at either end, '=' or a leading '[' in a key) throws Error.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value); // "1" or "0"

    // Writes after BeginUpdate() are read back at once but reach the file only with the
    // matching EndUpdate(), in one commit; a failed commit throws Error "Unable to write
    // to <path>" and forgets them, as does destroying the object before EndUpdate().
    // Pairs may nest; the outermost EndUpdate() commits.
    void BeginUpdate();
    void EndUpdate();

private:
    enum class Encoding : std::uint8_t { None, Utf8, Windows1251 };
    enum class Kind : std::uint8_t { Other, Blank, Comment, Section, Key };
    // A file of short lines costs mostly these, one per line: kept small.
    struct Line {
        QString text;
        QByteArray bytes; // the line as stored, without its line end
        // Offsets into text: WriteString refuses names and values longer than MaxFileBytes,
        // so no line comes near 2^31 characters.
        std::int32_t nameStart = 0; // of the section or key name
        std::int32_t nameLength = 0;
        std::int32_t valueStart = 0;        // of a key's value
        Encoding encoding = Encoding::None; // what bytes are in; None: not yet encoded
        bool needsUtf8 = false;             // text has no Windows-1251 form
        Kind kind = Kind::Other;

        QStringView name() const { return QStringView(text).mid(nameStart, nameLength); }
    };

    // A section's header and the lines up to the next header, in file order. A key goes
    // in at keyEnd, so a key line never moves once it is in: the index below stays true
    // without being touched when lines are added.
    struct Section {
        Line header;
        std::vector<Line> body;
        // After the last body line that is neither blank nor a comment: blank lines and
        // comments at a section's end usually introduce the next section.
        std::uint32_t keyEnd = 0;
    };
    // What one write changed, so that a failed commit can take it back. Lines only ever
    // come in at the end of a section or of the file, so taking the changes back newest
    // first restores every place exactly.
    struct Change {
        enum class What : std::uint8_t { ReplacedKey, InsertedKey, AddedSection, AddedBlank };
        What what;
        std::uint32_t section; // NoSection: the lines before the first section
        std::uint32_t line;
        Line old; // the replaced line
    };
    static constexpr std::uint32_t NoSection = ~std::uint32_t(0);

    static Line makeLine(QString text);
    void load();
    void addLoadedLine(Line line);
    std::vector<Line>& bodyOf(std::uint32_t section);
    std::optional<std::uint32_t> findSection(QStringView section) const;
    std::optional<std::uint32_t> findKey(std::uint32_t section, QStringView key) const;
    void indexKey(std::uint32_t section, std::uint32_t line);
    void unindexKey(std::uint32_t section, std::uint32_t line);
    void insertKey(std::uint32_t section, Line line);
    void addSection(Line header, Line key);
    void takeBack(); // every change since the last commit, newest first
    template <typename Visit> void forEachLine(Visit&& visit);
    QByteArray encodeLines(bool utf8);
    void commit();
    void commitOrTakeBack();
    [[noreturn]] void throwUnableToWrite() const;

    QString m_path;
    std::vector<Line> m_leadIn; // the lines before the first section: keys of no section
    std::vector<Section> m_sections;
    // Hash of a name without regard to case (ini::nameHash) to the sections of that name
    // (line 0), and hash of a key's section number and name to the key's lines. A hash may
    // be shared by other names: every lookup compares the names themselves.
    ini::PlaceIndex m_sectionIndex;
    ini::PlaceIndex m_keyIndex;
    bool m_onDisk = false;     // the file holds what the lines hold
    bool m_unreadable = false; // something is there that could not be read: never replaced
    int m_updateDepth = 0;
    std::vector<Change> m_changes; // since the last commit: writes held back by BeginUpdate()
};

} // namespace rondelia::platform
