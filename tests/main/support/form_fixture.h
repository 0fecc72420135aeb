#pragma once
// A main window started as the program starts it, on virtual sound devices, with its
// setup.ini in a folder of its own; message boxes and error reports are recorded.

#include "error_report.h"
#include "fixtures.h"
#include "mainformsound.h"
#include "message_box.h"
#include "virtual_backend.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace rondelia::testing {

audio::VirtualDevice stereoDevice(const char* description, int failCode = 0);
// Outputs 0 "Card" / FRONT OUT (device 1) and 1-3 the three speaker pairs of a
// six-channel "Surround" (device 2).
std::vector<audio::VirtualDevice> cardAndSurround();

class FormFixture {
public:
    explicit FormFixture(std::vector<audio::VirtualDevice> devices = {stereoDevice("Card")});
    ~FormFixture();
    FormFixture(const FormFixture&) = delete;
    FormFixture& operator=(const FormFixture&) = delete;

    // Runs the start-up; a device failure sets stopped, where the program would end.
    TForm1* start();

    QString path(const QString& name) const;
    QString setupIni() const { return path(QStringLiteral("setup.ini")); }
    void writeFile(const QString& name, const QByteArray& bytes) const;
    QByteArray readFile(const QString& name) const;
    // A short stereo tone as a WAV file in the folder.
    QString writeTone(const QString& name, double seconds = 0.5) const;
    // The frames that device `number` plays next (stereo, interleaved), once the decoder
    // threads have caught up.
    std::vector<float> pull(int number, std::size_t frames) const;

    TempDir dir;
    std::shared_ptr<audio::VirtualBackend> backend;
    std::unique_ptr<TForm1> form;
    QString platformName; // the window system the window is told it runs on; empty: Qt's
    int endRequests = 0;
    bool stopped = false;
    platform::MessageBoxRecorder boxes;
    platform::ErrorReportRecorder reports;
};

} // namespace rondelia::testing
