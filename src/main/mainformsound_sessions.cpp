// Reading and writing sessions: setup.ini and the session files share one format.
#include "mainformsound.h"

#include "ini_file.h"
#include "parentsoundform.h"
#include "paths.h"
#include "session_keys.h"

#include <algorithm>

using rondelia::platform::TIniFile;
namespace session = rondelia::session;

namespace {

// Window systems place windows in 16-bit coordinates (X11). A stored position beyond them
// is damage, and the toolkit's own geometry arithmetic would overflow on it; such a
// window is brought back to the screen afterwards.
int screenCoordinate(int value) {
    return std::clamp(value, -32768, 32767);
}

} // namespace

void TForm1::IniRead(const QString& path) {
    const TIniFile ini(sessionPath(path));
    setOuterWidth(ini.ReadInteger(session::commonSection, session::widthKey, 640));
    setOuterHeight(ini.ReadInteger(session::commonSection, session::heightKey, 480));
    move(screenCoordinate(ini.ReadInteger(session::commonSection, session::leftKey, 10)), y());
    move(x(), screenCoordinate(ini.ReadInteger(session::commonSection, session::topKey, 10)));
    keepOnScreen();
    SoloMode = ini.ReadInteger(session::commonSection, session::soloModeKey, 0);
    if (ini.ReadBool(session::commonSection, session::squeezedKey, false))
        MakeShort();
    else
        MakeFull();

    for (int i = 0; i < PanelCount; ++i) {
        TFormOneSound& player = *Players[std::size_t(i)];
        const QString section = session::panelSection(i);
        player.PanelStatus->Tag = ini.ReadInteger(section, session::hotkeyCodeKey, 0);
        player.PanelStatus->setCaption(
            ini.ReadString(section, session::hotkeyCaptionKey, QString()));
        // The loop box and the fader act on the stream the slot holds until it is freed.
        player.CheckBoxLoop->setChecked(ini.ReadBool(section, session::loopedKey, false));
        player.LabelFileName->setCaption(ini.ReadString(section, session::fileKey, QString()));
        player.LabelName->setCaption(ini.ReadString(section, session::captionKey, QString()));
        player.TrackBar1->setValue(
            std::clamp(ini.ReadInteger(section, session::volumeKey, 0), 0, 100));
        player.LabelTime->Tag = ini.ReadInteger(section, session::elapsedKey, 0);
        player.LabelCrossFade->Tag = ini.ReadInteger(section, session::fadeTimeKey, 1000);
        int output = ini.ReadInteger(section, session::outputKey, 0);
        if (output < 0 || output > OutputCount - 1) output = 0;
        player.LabelDevice->Tag = output;

        const QString file = player.LabelFileName->Caption();
        if (rondelia::platform::isExistingFile(file)) {
            player.LabelShortFileName->setCaption(shortFileNameOf(file));
        } else {
            player.LabelFileName->setCaption(QString());
            player.LabelShortFileName->setCaption(QString());
        }
        RenewStream(i); // a playing player falls silent here
    }
    syncGlobalHotkeys();
    SMC();
}

void TForm1::IniWrite(const QString& path) {
    TIniFile ini(sessionPath(path));
    // One commit: a failed write leaves the whole old file, never half a session.
    ini.BeginUpdate();
    ini.WriteInteger(session::commonSection, session::panelsKey, PanelCount);
    ini.WriteInteger(session::commonSection, session::widthKey, outerWidth());
    ini.WriteInteger(session::commonSection, session::heightKey, outerHeight());
    ini.WriteInteger(session::commonSection, session::leftKey, x());
    ini.WriteInteger(session::commonSection, session::topKey, y());
    ini.WriteInteger(session::commonSection, session::soloModeKey, SoloMode);
    ini.WriteBool(session::commonSection, session::squeezedKey, Squeezed);

    for (int i = 0; i < PanelCount; ++i) {
        const TFormOneSound& player = *Players[std::size_t(i)];
        const QString section = session::panelSection(i);
        ini.WriteInteger(section, session::hotkeyCodeKey, player.PanelStatus->Tag);
        ini.WriteString(section, session::hotkeyCaptionKey, player.PanelStatus->Caption());
        ini.WriteBool(section, session::loopedKey, player.CheckBoxLoop->isChecked());
        ini.WriteString(section, session::fileKey, player.LabelFileName->Caption());
        ini.WriteString(section, session::captionKey, player.LabelName->Caption());
        ini.WriteInteger(section, session::volumeKey, player.TrackBar1->value());
        ini.WriteInteger(section, session::elapsedKey, player.LabelTime->Tag);
        ini.WriteInteger(section, session::outputKey, player.LabelDevice->Tag);
        ini.WriteInteger(section, session::fadeTimeKey, player.LabelCrossFade->Tag);
    }

    if (path.isEmpty())
        for (int k = 1; k <= RecentMax; ++k)
            ini.WriteString(session::recentSection, session::recentKey(k),
                            RecentFiles[std::size_t(k - 1)]);
    ini.EndUpdate();
}
