// The start-up sequence and the grid of players.
#include "mainformsound.h"

#include "error_report.h"
#include "ini_file.h"
#include "message_box.h"
#include "parentsoundform.h"
#include "paths.h"

#include <algorithm>

using rondelia::platform::TIniFile;
using rondelia::platform::TMenuItem;

namespace {

const QString common = QStringLiteral("common");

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

void showStartupMessage(const std::string& text, const std::string& caption, bool errorIcon) {
    rondelia::platform::showMessageBox(QString::fromStdString(text),
                                       QString::fromStdString(caption),
                                       errorIcon ? QMessageBox::Critical : QMessageBox::NoIcon);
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
    rondelia::audio::checkLibraryVersion(showStartupMessage, m_requestEnd);
    if (!rondelia::audio::initialiseDevices(sampleRate, this, showStartupMessage, DeviceCount)) {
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
    PanelCount = std::max(0, ini.ReadInteger(common, QStringLiteral("panels"), 1));
    sampleRate = ini.ReadInteger(common, QStringLiteral("frequency"), 48000);
    // Sessions that have vanished are dropped for good, and the rest close up.
    RecentCount = 0;
    for (int k = 1; k <= RecentMax; ++k) {
        const QString path =
            ini.ReadString(QStringLiteral("recentfiles"), QStringLiteral("no%1").arg(k), QString());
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
