// Qt's own windows and buttons speak Russian, like the rest of the program.
#include "qt_translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace platform = rondelia::platform;

// Runs after translations are installed in initTestCase and compares the texts of stock Qt widgets
// with the expected Russian.
class QtTranslationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A missing translation file gives a skip that names the path checked, not a failure.
        if (!QFile::exists(platform::qtTranslationsFile()))
            QSKIP(qPrintable(QStringLiteral("Qt's Russian translations are not installed (%1): "
                                            "install the package qt6-translations-l10n")
                                 .arg(platform::qtTranslationsFile())));
        // Installed once on the application before any test slot builds a widget, so the widgets
        // made later take the translated texts.
        QVERIFY(platform::installQtTranslations(*QCoreApplication::instance()));
    }

    // The buttons of message boxes and of Qt's dialogs.
    void standardButtons_data() {
        // The button is kept as a plain int in the row and cast back to StandardButton in the
        // test.
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::addRow("Cancel") << int(QDialogButtonBox::Cancel) << "Отмена";
        QTest::addRow("Open") << int(QDialogButtonBox::Open) << "Открыть";
        QTest::addRow("Yes") << int(QDialogButtonBox::Yes) << "Да";
        QTest::addRow("No") << int(QDialogButtonBox::No) << "Нет";
    }
    void standardButtons() {
        QFETCH(int, button);
        QFETCH(QString, text);
        const auto which = QDialogButtonBox::StandardButton(button);
        QDialogButtonBox box(which);
        // Mnemonic ampersands are removed first, so "&Да" and "Да" compare equal.
        QCOMPARE(box.button(which)->text().remove(u'&'), text);
    }

    // Qt's own file dialog, as the setup dialog and the session commands use it.
    void fileDialog_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addRow("file name") << "fileNameLabel"
                                   << "Имя файла:";
        QTest::addRow("file types") << "fileTypeLabel"
                                    << "Типы файлов:";
    }
    void fileDialog() {
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFileDialog dialog;
        // Asks for Qt's own widget-based dialog, whose labels can be found by object name; a
        // native dialog would show none of them.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        const auto* shown = dialog.findChild<QLabel*>(label);
        QVERIFY(shown);
        QCOMPARE(shown->text().remove(u'&'), text);
    }
};

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(QtTranslationsTest)
#include "qt_translations_test.moc"
