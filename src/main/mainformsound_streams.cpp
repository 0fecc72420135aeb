// The players' streams: every stream the windows create goes through here, so that the
// output's device and speaker pair are chosen the same way for a session, a setup dialog
// and the test sound.
#include "mainformsound.h"

#include "parentsoundform.h"

#include <QFile>

HSTREAM TForm1::CreateStreamOn(int output, const QString& path, DWORD flags) const {
    // Without any output (no sound device) a player keeps its file but has no stream.
    if (output < 0 || output >= OutputCount || std::size_t(output) >= Outputs.size() ||
        path.isEmpty())
        return 0;
    const auto& entry = Outputs[std::size_t(output)];
    BASS_SetDevice(DWORD(entry.Device));
    const QByteArray name = QFile::encodeName(path);
    return BASS_StreamCreateFile(false, name.constData(), 0, 0, entry.Flags | flags);
}

void TForm1::RenewStream(int index) {
    TChannelSlot& slot = Channels[std::size_t(index)];
    BASS_StreamFree(slot.Handle);
    slot.Handle = 0;
    const TFormOneSound& player = *Players[std::size_t(index)];
    slot.Handle = CreateStreamOn(player.LabelDevice->Tag, player.LabelFileName->Caption());
}
