#pragma once
// The sections and keys of setup.ini and the session files, in the spelling they are
// written with (reading matches them without regard to case). Every reader and writer of
// these files takes the names from here, so that a key is never read under one spelling
// and written under another.

#include <QString>

namespace rondelia::session {

// [common]: the window and the modes; setup.ini also gives the start-up its figures.
inline const QString commonSection = QStringLiteral("common");
inline const QString panelsKey = QStringLiteral("panels");
inline const QString frequencyKey = QStringLiteral("frequency"); // read at start-up only
inline const QString widthKey = QStringLiteral("Width");
inline const QString heightKey = QStringLiteral("Height");
inline const QString leftKey = QStringLiteral("Left");
inline const QString topKey = QStringLiteral("Top");
inline const QString soloModeKey = QStringLiteral("SoloMode");
inline const QString squeezedKey = QStringLiteral("squeezed");

// [panel0], [panel1], ...: one player each, by index.
inline QString panelSection(int index) {
    return QStringLiteral("panel%1").arg(index);
}
inline const QString hotkeyCodeKey = QStringLiteral("hotkeycode");
inline const QString hotkeyCaptionKey = QStringLiteral("hotkeycaption");
inline const QString loopedKey = QStringLiteral("wavlooped");
inline const QString fileKey = QStringLiteral("wavfile");
inline const QString captionKey = QStringLiteral("caption");
inline const QString volumeKey = QStringLiteral("volume");   // the fader position
inline const QString elapsedKey = QStringLiteral("elapsed"); // the time mode
inline const QString outputKey = QStringLiteral("deviceid"); // an index into the outputs
inline const QString fadeTimeKey = QStringLiteral("crossfade");

// [recentfiles]: setup.ini only; no1 is the most recent session.
inline const QString recentSection = QStringLiteral("recentfiles");
inline QString recentKey(int number) {
    return QStringLiteral("no%1").arg(number);
}

} // namespace rondelia::session
