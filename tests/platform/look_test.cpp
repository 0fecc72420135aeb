// The program's font: the family that the layouts were measured in, installed and with
// all the Cyrillic the program writes, at a size in pixels that no desktop setting moves.
#include "look.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>

using namespace rondelia::platform;

class LookTest : public QObject {
    Q_OBJECT

private slots:
    void fontIsInstalledAndCoversCyrillic() {
        applyProgramLook();
        const QFontInfo info(QApplication::font());
        // Another family here means that fonts-liberation is missing.
        QCOMPARE(info.family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(info.pixelSize(), kTextPixels);
        const QRawFont raw = QRawFont::fromFont(QApplication::font());
        QString missing;
        for (char32_t c = U'А'; c <= U'я'; ++c)
            if (!raw.supportsCharacter(c)) missing += QChar(c);
        for (char32_t c : {U'Ё', U'ё', U'№', U'«', U'»', U'…'})
            if (!raw.supportsCharacter(c)) missing += QChar(c);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    // A desktop gives the application, and through its platform theme single kinds of
    // widget, fonts of its own in points, which grow with the screen's DPI.
    void desktopFontsGiveWay() {
        const QFont desktop(QStringLiteral("DejaVu Serif"), 14);
        QApplication::setFont(desktop);
        QApplication::setFont(desktop, "QPushButton");
        QApplication::setFont(desktop, "QLabel");
        applyProgramLook();
        QPushButton button;
        QLabel label;
        QCheckBox box;
        for (const QWidget* widget : std::initializer_list<const QWidget*>{&button, &label, &box}) {
            const QFontInfo info(widget->font());
            QCOMPARE(info.family(), QStringLiteral("Liberation Sans"));
            QCOMPARE(info.pixelSize(), kTextPixels);
        }
    }

    // Full hinting, which this desktop asks for, rounds each advance to a whole pixel and
    // widens the heading by most of a pixel; the program's texts keep the advances that
    // the layouts were measured with.
    void advancesAreUnhinted_data() {
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QString>("text");
        QTest::addRow("fade time heading")
            << kTextPixels << false << QStringLiteral("Длительность затухания в режиме SOLO:");
        QTest::addRow("player label") << 15 << true << QStringLiteral("Заставка новостей");
    }
    void advancesAreUnhinted() {
        QFETCH(int, pixels);
        QFETCH(bool, bold);
        QFETCH(QString, text);
        const QFont font = programFont(pixels, bold);
        QFont unhinted = font;
        unhinted.setHintingPreference(QFont::PreferNoHinting);
        QCOMPARE(QFontMetricsF(font).horizontalAdvance(text),
                 QFontMetricsF(unhinted).horizontalAdvance(text));
    }

    // The room of a text at (10, 10), 20 x 10, in a window 200 wide, with one more widget.
    void roomBeside_data() {
        QTest::addColumn<QRect>("other");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<int>("room");
        QTest::addRow("alone: to the window's edge") << QRect() << false << 190;
        QTest::addRow("beside it") << QRect(100, 15, 30, 30) << false << 88;
        QTest::addRow("beside it, touching its last row") << QRect(100, 19, 30, 30) << false << 88;
        QTest::addRow("below it") << QRect(100, 20, 30, 30) << false << 190;
        QTest::addRow("beside it, hidden") << QRect(100, 15, 30, 30) << true << 190;
        QTest::addRow("overlapping it") << QRect(25, 5, 30, 30) << false << 13;
        QTest::addRow("left of it") << QRect(0, 10, 8, 10) << false << 190;
    }
    void roomBeside() {
        QFETCH(QRect, other);
        QFETCH(bool, hidden);
        QFETCH(int, room);
        QWidget window;
        window.resize(200, 100);
        QWidget text(&window);
        text.setGeometry(10, 10, 20, 10);
        QWidget neighbour(&window);
        neighbour.setGeometry(other);
        neighbour.setHidden(hidden || other.isNull());
        QCOMPARE(rondelia::platform::roomBeside(text), room);
    }

    void setCharacterHeightKeepsTheFamily() {
        applyProgramLook();
        QWidget window;
        QLabel label(&window);
        setCharacterHeight(label, 16, true);
        const QFontInfo info(label.font());
        QCOMPARE(info.family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(info.pixelSize(), 16);
        QVERIFY(info.bold());
    }
};

// The whole test runs as on a desktop that asks fontconfig for full hinting.
int main(int argc, char** argv) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("fonts.conf"));
    QFile file(config);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(config));
    file.write(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="font">
    <edit name="hinting" mode="assign"><bool>true</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintfull</const></edit>
  </match>
</fontconfig>
)");
    file.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(config));
    QApplication application(argc, argv);
    LookTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "look_test.moc"
