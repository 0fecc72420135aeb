#include "form_fixture.h"

#include <QFile>

namespace rondelia::testing {

audio::VirtualDevice stereoDevice(const char* description, int failCode) {
    audio::VirtualDevice device;
    device.description = description;
    device.failCode = failCode;
    return device;
}

std::vector<audio::VirtualDevice> cardAndSurround() {
    audio::VirtualDevice surround;
    surround.description = "Surround";
    using audio::ChannelPosition;
    surround.channels = {ChannelPosition::FrontLeft,   ChannelPosition::FrontRight,
                         ChannelPosition::RearLeft,    ChannelPosition::RearRight,
                         ChannelPosition::FrontCenter, ChannelPosition::Lfe};
    return {stereoDevice("Card"), surround};
}

FormFixture::FormFixture(std::vector<audio::VirtualDevice> devices)
    : backend(std::make_shared<audio::VirtualBackend>(std::move(devices))) {
    audio::useBackend(backend);
}

FormFixture::~FormFixture() {
    form.reset();
    Form1 = nullptr;
    // Frees every device and stream the window left.
    audio::useBackend(std::make_shared<audio::VirtualBackend>(std::vector<audio::VirtualDevice>{}));
}

TForm1* FormFixture::start() {
    TForm1Environment environment;
    environment.setupIniPath = setupIni();
    // The program ends here; the start-up then returns at once, which a test can look at.
    environment.stopNow = [this] { stopped = true; };
    environment.requestEnd = [this] { ++endRequests; };
    environment.platformName = platformName;
    form = std::make_unique<TForm1>(environment);
    return form.get();
}

QString FormFixture::path(const QString& name) const {
    return QString::fromStdString(dir.file(name.toStdString()));
}

void FormFixture::writeFile(const QString& name, const QByteArray& bytes) const {
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
}

QByteArray FormFixture::readFile(const QString& name) const {
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QString FormFixture::writeTone(const QString& name, double seconds) const {
    const Signal tone = makeTone(48000, 2, std::int64_t(48000 * seconds), 440.0, 0.5);
    return QString::fromStdString(writeWav(dir, name.toStdString(), tone));
}

std::vector<float> FormFixture::pull(int number, std::size_t frames) const {
    // Heads and rings are filled by the decoder threads: caught up first, so that what a
    // test hears does not depend on how busy the machine is.
    audio::waitForDecoder();
    return backend->pull(number, frames);
}

} // namespace rondelia::testing
