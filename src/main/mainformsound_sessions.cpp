// Reading and writing sessions: setup.ini and the session files share one format.
#include "mainformsound.h"

#include "ini_file.h"
#include "parentsoundform.h"
#include "paths.h"

#include <algorithm>

using rondelia::platform::TIniFile;

namespace {

const QString common = QStringLiteral("common");

QString panelSection(int index) {
    return QStringLiteral("panel%1").arg(index);
}

// Window systems place windows in 16-bit coordinates (X11). A stored position beyond them
// is damage, and the toolkit's own geometry arithmetic would overflow on it; such a
// window is brought back to the screen afterwards.
int screenCoordinate(int value) {
    return std::clamp(value, -32768, 32767);
}

} // namespace

void TForm1::IniRead(const QString& path) {
    const TIniFile ini(sessionPath(path));
    setOuterWidth(ini.ReadInteger(common, QStringLiteral("Width"), 640));
    setOuterHeight(ini.ReadInteger(common, QStringLiteral("Height"), 480));
    move(screenCoordinate(ini.ReadInteger(common, QStringLiteral("Left"), 10)), y());
    move(x(), screenCoordinate(ini.ReadInteger(common, QStringLiteral("Top"), 10)));
    keepOnScreen();
    SoloMode = ini.ReadInteger(common, QStringLiteral("SoloMode"), 0);
    if (ini.ReadBool(common, QStringLiteral("squeezed"), false))
        MakeShort();
    else
        MakeFull();

    for (int i = 0; i < PanelCount; ++i) {
        TFormOneSound& player = *Players[std::size_t(i)];
        const QString section = panelSection(i);
        player.PanelStatus->Tag = ini.ReadInteger(section, QStringLiteral("hotkeycode"), 0);
        player.PanelStatus->setCaption(
            ini.ReadString(section, QStringLiteral("hotkeycaption"), QString()));
        // The loop box and the fader act on the stream the slot holds until it is freed.
        player.CheckBoxLoop->setChecked(ini.ReadBool(section, QStringLiteral("wavlooped"), false));
        player.LabelFileName->setCaption(
            ini.ReadString(section, QStringLiteral("wavfile"), QString()));
        player.LabelName->setCaption(ini.ReadString(section, QStringLiteral("caption"), QString()));
        player.TrackBar1->setValue(
            std::clamp(ini.ReadInteger(section, QStringLiteral("volume"), 0), 0, 100));
        player.LabelTime->Tag = ini.ReadInteger(section, QStringLiteral("elapsed"), 0);
        player.LabelCrossFade->Tag = ini.ReadInteger(section, QStringLiteral("crossfade"), 1000);
        int output = ini.ReadInteger(section, QStringLiteral("deviceid"), 0);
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
    SMC();
}

void TForm1::IniWrite(const QString& path) {
    TIniFile ini(sessionPath(path));
    // One commit: a failed write leaves the whole old file, never half a session.
    ini.BeginUpdate();
    ini.WriteInteger(common, QStringLiteral("panels"), PanelCount);
    ini.WriteInteger(common, QStringLiteral("Width"), outerWidth());
    ini.WriteInteger(common, QStringLiteral("Height"), outerHeight());
    ini.WriteInteger(common, QStringLiteral("Left"), x());
    ini.WriteInteger(common, QStringLiteral("Top"), y());
    ini.WriteInteger(common, QStringLiteral("SoloMode"), SoloMode);
    ini.WriteBool(common, QStringLiteral("squeezed"), Squeezed);

    for (int i = 0; i < PanelCount; ++i) {
        const TFormOneSound& player = *Players[std::size_t(i)];
        const QString section = panelSection(i);
        ini.WriteInteger(section, QStringLiteral("hotkeycode"), player.PanelStatus->Tag);
        ini.WriteString(section, QStringLiteral("hotkeycaption"), player.PanelStatus->Caption());
        ini.WriteBool(section, QStringLiteral("wavlooped"), player.CheckBoxLoop->isChecked());
        ini.WriteString(section, QStringLiteral("wavfile"), player.LabelFileName->Caption());
        ini.WriteString(section, QStringLiteral("caption"), player.LabelName->Caption());
        ini.WriteInteger(section, QStringLiteral("volume"), player.TrackBar1->value());
        ini.WriteInteger(section, QStringLiteral("elapsed"), player.LabelTime->Tag);
        ini.WriteInteger(section, QStringLiteral("deviceid"), player.LabelDevice->Tag);
        ini.WriteInteger(section, QStringLiteral("crossfade"), player.LabelCrossFade->Tag);
    }

    if (path.isEmpty())
        for (int k = 1; k <= RecentMax; ++k)
            ini.WriteString(QStringLiteral("recentfiles"), QStringLiteral("no%1").arg(k),
                            RecentFiles[std::size_t(k - 1)]);
    ini.EndUpdate();
}
