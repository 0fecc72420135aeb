// The start-up sequence and the grid of players.
#include "mainformsound.h"

#include "error_report.h"
#include "ini_file.h"
#include "message_box.h"
#include "parentsoundform.h"
#include "paths.h"
#include "session_keys.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

using rondelia::platform::TIniFile;
using rondelia::platform::TMenuItem;
namespace session = rondelia::session;

namespace {

// A damaged or hand-edited setup.ini can ask for any number of players. Each costs about
// 30 KB, but showing the window and saving the session grow faster than the count: 1024
// players are up in about a second and save in a few, while 100000 took 51 s and 2.5 GB
// before the window was even shown, which then did not come up within a quarter of an
// hour. A 4K screen shows about 300 players of 261 x 97 pixels: 1024 is over three full
// screens.
constexpr int maxPlayers = 1024;

// Players touch, in rows from (5, 5); a row ends where the window has no room left for
// twice the player's width. The window's width is read again at every player.
class GridCursor {
public:
    template <typename OuterWidth> void place(QWidget& player, const OuterWidth& outerWidth) {
        player.move(m_x, m_y);
        if (outerWidth() - m_x < 2 * player.width()) {
            m_x = 5;
            m_y += player.height();
        } else {
            m_x += player.width();
        }
    }

private:
    int m_x = 5;
    int m_y = 5;
};

void insertAt(QMenu* menu, int position, QAction* item) {
    const auto items = menu->actions();
    menu->insertAction(position < items.size() ? items[position] : nullptr, item);
}

void insertSeparatorAfter(QMenu* menu, QAction* item) {
    const auto items = menu->actions();
    const qsizetype at = items.indexOf(item) + 1;
    menu->insertSeparator(at < items.size() ? items[at] : nullptr);
}

} // namespace

void TForm1::FormCreate() {
    insertSeparatorAfter(File1, Save);
    insertSeparatorAfter(ModeMenu, SoloWithLooped);
    SoloMode = 0;
    RenewFormCapture();
    int sampleRate = 48000;
    readStartupSettings(sampleRate);
    createRecentItems();
    File1->insertSeparator(Exit1);
    if (!rondelia::audio::libraryVersionSupported()) {
        // Told, and the end requested; the start-up itself goes on meanwhile.
        rondelia::platform::showMessageBox(QStringLiteral("Проблема с библиотекой BASS"),
                                           QStringLiteral("Неверная версия библиотеки"),
                                           QMessageBox::NoIcon);
        m_requestEnd();
    }
    rondelia::audio::DeviceFailure failure;
    DeviceCount = rondelia::audio::initialiseDevices(sampleRate, this, failure);
    if (failure.device != 0) {
        rondelia::platform::showMessageBox(
            QStringLiteral("Не могу инициализировать устройство%1\r\n%2")
                .arg(failure.device)
                .arg(failure.code),
            QStringLiteral("ERROR"), QMessageBox::Critical);
        m_stopNow();
        return;
    }
    Outputs = rondelia::audio::buildOutputList(DeviceCount);
    OutputCount = int(Outputs.size());
    createPlayers();
    IniRead(QString());
    Timer1->start();
}

void TForm1::readStartupSettings(int& sampleRate) {
    const TIniFile ini(m_setupIniPath);
    // A negative count would size nothing: it means no players.
    const int panels = ini.ReadInteger(session::commonSection, session::panelsKey, 1);
    PanelCount = std::clamp(panels, 0, maxPlayers);
    if (panels > maxPlayers) {
        // Said once the window is up: the start-up itself goes on meanwhile. The sections
        // of the players left out stay in the file, as every section it does not read.
        QMetaObject::invokeMethod(
            this,
            [panels] {
                rondelia::platform::showMessageBox(
                    QStringLiteral("В setup.ini указано плейеров: %1. Открыты первые %2.\r\n"
                                   "Настройки остальных остаются в файле, но при выходе "
                                   "будет записано panels=%2.")
                        .arg(panels)
                        .arg(maxPlayers),
                    QStringLiteral("Слишком много плейеров"), QMessageBox::Warning);
            },
            Qt::QueuedConnection);
    }
    sampleRate = ini.ReadInteger(session::commonSection, session::frequencyKey, 48000);
    // Sessions that have vanished are dropped for good, and the rest close up.
    RecentCount = 0;
    for (int k = 1; k <= RecentMax; ++k) {
        const QString path =
            ini.ReadString(session::recentSection, session::recentKey(k), QString());
        if (rondelia::platform::isExistingFile(path))
            RecentFiles[std::size_t(RecentCount++)] = path;
    }
}

void TForm1::createRecentItems() {
    for (int k = 1; k <= RecentMax; ++k) {
        const QString& path = RecentFiles[std::size_t(k - 1)];
        auto* item = new TMenuItem(recentCaptionOf(path), File1);
        RecentItems[std::size_t(k - 1)] = item;
        item->Tag = k;
        connect(
            item, &QAction::triggered, this,
            rondelia::platform::reportingErrors([this, item](bool) { OnRecentFileClick(item); }));
        insertAt(File1, k + 2, item);
        if (k > RecentCount) item->setVisible(false);
    }
}

void TForm1::createPlayers() {
    Players.clear();
    Players.reserve(std::size_t(PanelCount));
    Channels.assign(std::size_t(PanelCount), TChannelSlot{});
    for (int i = 0; i < PanelCount; ++i) {
        auto* player = new TFormOneSound(grid());
        player->setObjectName(QStringLiteral("FormOneSound%1").arg(i));
        Players.push_back(player);
    }
    Tag = PanelCount;
    GridCursor cursor;
    for (int i = 0; i < PanelCount; ++i) {
        TFormOneSound& player = *Players[std::size_t(i)];
        Channels[std::size_t(i)].Fade = 1.0;
        player.setParent(grid());
        player.setVisible(true);
        player.setEnabled(true);
        cursor.place(player, [this] { return outerWidth(); });
        player.Tag = i;
        player.LabelNumber->setCaption(QString::number(i + 1));
    }
    updateGridExtent();
}

void TForm1::FormResize() {
    GridCursor cursor;
    for (TFormOneSound* player : Players) cursor.place(*player, [this] { return outerWidth(); });
    updateGridExtent();
}

// The scrolled area reaches to the last player's edges, as the window's scroll bars did.
void TForm1::updateGridExtent() {
    QSize extent(0, 0);
    for (const TFormOneSound* player : Players)
        extent = extent.expandedTo(
            QSize(player->geometry().right() + 1, player->geometry().bottom() + 1));
    grid()->setMinimumSize(extent);
}

// A damaged setup.ini or session can make the window any size and put it anywhere, even
// where the window system's coordinates wrap around. The operator must see it and reach
// it: a size no window system can show (X11 sizes are 16-bit) shrinks to the desktop,
// none at all gets the usual one, and a window that no screen shows enough of to grab
// goes back to the usual place. A window merely larger than the screen, as after a move to a
// smaller one, stays as it is.
void TForm1::keepOnScreen() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    const QRect desktop = primary->availableVirtualGeometry();
    const auto sane = [](int size, int desktopSize, int usual) {
        constexpr int mostPixels = 32767;
        return size <= 0 ? usual : size > mostPixels ? desktopSize : size;
    };
    if (const int width = sane(outerWidth(), desktop.width(), 640); width != outerWidth())
        setOuterWidth(width);
    if (const int height = sane(outerHeight(), desktop.height(), 480); height != outerHeight())
        setOuterHeight(height);

    constexpr qint64 grip = 40; // pixels of the window a screen must show, either way
    const qint64 left = x();
    const qint64 top = y();
    const qint64 right = left + outerWidth();
    const qint64 bottom = top + outerHeight();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const qint64 shownWidth =
            std::min(right, qint64(area.x()) + area.width()) - std::max(left, qint64(area.x()));
        const qint64 shownHeight =
            std::min(bottom, qint64(area.y()) + area.height()) - std::max(top, qint64(area.y()));
        if (shownWidth >= std::min(grip, right - left) &&
            shownHeight >= std::min(grip, bottom - top))
            return;
    }
    move(primary->availableGeometry().topLeft() + QPoint(10, 10));
}
