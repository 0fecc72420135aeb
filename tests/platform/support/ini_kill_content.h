#pragma once
// Two versions of a setup.ini-like file that differ in every value, each written in one
// commit as the program writes a session. Few keys with long values: the time goes into
// the commit, where the kills are meant to land. Shared by the kill test and its writer.

#include "ini_file.h"

#include <QString>

namespace rondelia::testing {

inline void writeKillVersion(const QString& path, int version) {
    constexpr int panels = 24; // about 30 KB a version
    platform::TIniFile ini(path);
    ini.BeginUpdate();
    const QString common = QStringLiteral("common");
    ini.WriteInteger(common, QStringLiteral("panels"), panels);
    ini.WriteInteger(common, QStringLiteral("Width"), version == 0 ? 640 : 1920);
    for (int i = 0; i < panels; ++i) {
        const QString section = QStringLiteral("panel%1").arg(i);
        const QString folder = QStringLiteral("/home/studio/version%1/").arg(version);
        ini.WriteString(section, QStringLiteral("wavfile"),
                        folder + QString(600, QChar(u'a' + (i + version) % 26)) +
                            QStringLiteral(".wav"));
        ini.WriteString(section, QStringLiteral("caption"),
                        version == 0 ? QStringLiteral("Джингл %1 ").arg(i).repeated(60)
                                     : QStringLiteral("Night show bed %1 ").arg(i).repeated(50));
        ini.WriteInteger(section, QStringLiteral("volume"), version == 0 ? i : 100 - i);
    }
    ini.EndUpdate();
}

} // namespace rondelia::testing
