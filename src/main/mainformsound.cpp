#include "mainformsound.h"

#include "control_hub.h"
#include "error_report.h"
#include "global_hotkeys.h"
#include "in_view_updates.h"
#include "paths.h"
#include "ui_mainformsound.h"

#include <QCloseEvent>

#include <algorithm>
#include <cstdlib>

using rondelia::platform::reportingErrors;
using rondelia::platform::TMenuItem;

TForm1* Form1 = nullptr;

namespace {

// Menu items never check or uncheck themselves: their handlers set the check marks.
template <typename Handler> void onTriggered(QAction* item, Handler handler) {
    QObject::connect(item, &QAction::triggered, item, reportingErrors([item, handler](bool) {
                         if (item->isCheckable()) item->setChecked(!item->isChecked());
                         handler();
                     }));
}

TMenuItem* addTaggedItem(QMenu* menu, const char* name, const QString& caption, int tag) {
    auto* item = new TMenuItem(caption, menu);
    item->setObjectName(QString::fromLatin1(name));
    item->Tag = tag;
    item->setCheckable(true);
    menu->addAction(item);
    return item;
}

QAction* addItem(QMenu* menu, const char* name, const QString& caption) {
    QAction* item = menu->addAction(caption);
    item->setObjectName(QString::fromLatin1(name));
    return item;
}

QMenu* addMenu(QMenuBar* bar, const char* name, const QString& caption) {
    QMenu* menu = bar->addMenu(caption);
    menu->setObjectName(QString::fromLatin1(name));
    menu->setSeparatorsCollapsible(false); // both File separators show with no recent items
    return menu;
}

} // namespace

TForm1::TForm1(TForm1Environment environment)
    : m_ui(new Ui::TForm1), m_setupIniPath(std::move(environment.setupIniPath)),
      m_stopNow(std::move(environment.stopNow)), m_requestEnd(std::move(environment.requestEnd)),
      m_platformName(std::move(environment.platformName)) {
    // The start-up and the players reach the window through Form1 from the first moment.
    Form1 = this;
    if (m_setupIniPath.isEmpty()) m_setupIniPath = rondelia::platform::setupIniPath();
    // Devices that are half set up must not be closed, nor anything be written.
    if (!m_stopNow) m_stopNow = [] { std::_Exit(1); };
    if (!m_requestEnd) m_requestEnd = rondelia::platform::postQuit;

    m_ui->setupUi(this);
    // Before the players are made, so that it follows each of them.
    new rondelia::platform::InViewUpdates(*m_ui->ClientArea);
    m_outerSize = size();
    buildMenu();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(50);
    connect(Timer1, &QTimer::timeout, this, reportingErrors([this] { Timer1Timer(); }));

    FormCreate();
    startControl();
}

TForm1::~TForm1() {
    if (Form1 == this) Form1 = nullptr;
}

// The file dialogs are made when first opened, not with the window: the two of them (their
// icons, their file system model) took as long to make as a hundred players. Once made,
// each is kept, and goes on remembering its folder.
QFileDialog* TForm1::openDialog() {
    if (!OpenDialog1) {
        OpenDialog1 = new QFileDialog(this);
        OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
        OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog1->setFileMode(QFileDialog::AnyFile);
    }
    return OpenDialog1;
}

QFileDialog* TForm1::saveDialog() {
    if (!SaveDialog1) {
        SaveDialog1 = new QFileDialog(this);
        SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
        SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog1->setFileMode(QFileDialog::AnyFile);
        SaveDialog1->setDefaultSuffix(QStringLiteral("wpg"));
        SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite); // the Save command asks itself
    }
    return SaveDialog1;
}

void TForm1::buildMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

    File1 = addMenu(MainMenu1, "File1", QStringLiteral("Файл"));
    Load = addItem(File1, "Load", QStringLiteral("Загрузить сеанс из файла"));
    Save = addItem(File1, "Save", QStringLiteral("Сохранить сеанс в файл"));
    Exit1 = addItem(File1, "Exit1", QStringLiteral("Выход"));
    onTriggered(Load, [this] { LoadClick(); });
    onTriggered(Save, [this] { SaveClick(); });
    onTriggered(Exit1, [this] { Exit1Click(); });

    N1 = addMenu(MainMenu1, "N1", QStringLiteral("Вид"));
    ViewNormal = addItem(N1, "ViewNormal", QStringLiteral("Обычный"));
    ViewNormal->setCheckable(true);
    ViewNormal->setChecked(true);
    ViewCompact = addItem(N1, "ViewCompact", QStringLiteral("Сжатый"));
    ViewCompact->setCheckable(true);
    onTriggered(ViewNormal, [this] { ViewNormalClick(); });
    onTriggered(ViewCompact, [this] { ViewCompactClick(); });

    ModeMenu = addMenu(MainMenu1, "ModeMenu", QStringLiteral("Режим Solo"));
    SoloOff = addTaggedItem(ModeMenu, "SoloOff", QStringLiteral("Режим SOLO выключен"), 0);
    SoloOff->setChecked(true);
    SoloWithoutLooped =
        addTaggedItem(ModeMenu, "SoloWithoutLooped",
                      QStringLiteral("Режим SOLO включен, исключая закольцованные семплы"), 1);
    SoloWithLooped =
        addTaggedItem(ModeMenu, "SoloWithLooped",
                      QStringLiteral("Режим SOLO включен, включая закольцованные семплы"), 2);
    for (TMenuItem* item : {SoloOff, SoloWithoutLooped, SoloWithLooped})
        onTriggered(item, [this, item] { SoloModeChanged(item); });
    CrossfadeAdjusting =
        addItem(ModeMenu, "CrossfadeAdjusting",
                QStringLiteral("Настройка времени перехода для всех плейеров сразу"));
    onTriggered(CrossfadeAdjusting, [this] { CrossfadeAdjustingClick(); });

    // A command on the menu bar itself, with no menu of its own: one click opens the box.
    About1 = MainMenu1->addAction(QStringLiteral("О программе"));
    About1->setObjectName(QStringLiteral("About1"));
    onTriggered(About1, [this] { About1Click(); });
}

QWidget* TForm1::grid() const {
    return m_ui->Grid;
}

int TForm1::outerWidth() const {
    return frameGeometry().width();
}

int TForm1::outerHeight() const {
    return frameGeometry().height();
}

void TForm1::setOuterWidth(int width) {
    m_outerSize.setWidth(width);
    applyOuterSize();
}

void TForm1::setOuterHeight(int height) {
    m_outerSize.setHeight(height);
    applyOuterSize();
}

void TForm1::applyOuterSize() {
    // In 64 bits: a stored size can be anything an integer holds.
    const QSize frame = frameGeometry().size() - size();
    const auto inner = [](int outer, int frameSize) {
        return int(std::clamp(qint64(outer) - frameSize, qint64(0), qint64(QWIDGETSIZE_MAX)));
    };
    resize(inner(m_outerSize.width(), frame.width()), inner(m_outerSize.height(), frame.height()));
}

bool TForm1::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    const auto type = event->type();
    if (!m_frameKnown && isVisible() &&
        (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) &&
        frameGeometry().size() != size()) {
        m_frameKnown = true;
        applyOuterSize();
    }
    return handled;
}

QString TForm1::sessionPath(const QString& path) const {
    return path.isEmpty() ? m_setupIniPath : path;
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TForm1::closeEvent(QCloseEvent* event) {
    m_control.reset(); // no command may reach the players once their devices are gone
    m_hotkeys.reset();
    try {
        FormClose();
    } catch (const std::exception& error) {
        // The devices are released by now: the window closes, the operator has been told.
        rondelia::platform::showErrorReport(error);
    }
    event->accept();
}

void TForm1::FormClose() {
    rondelia::audio::releaseDevices(DeviceCount);
    IniWrite(QString());
}

void TForm1::Exit1Click() {
    m_requestEnd();
}

QString shortFileNameOf(const QString& path) {
    if (path.isEmpty()) return {};
    return QStringLiteral("...") + path.right(40);
}

QString recentCaptionOf(const QString& path) {
    return path.right(30).replace(u'&', QStringLiteral("&&"));
}
