/*
 * Tests file_dialog.h helpers against Qt's own non-native QFileDialog. execFileDialog must close
 * the file-name completer's list when the dialog ends and keep it closed if the list shows again
 * later. nameFiltersOf turns "description|patterns" filter strings into Qt name filters whose
 * letters match either case, and setFilter installs them in a dialog. The tests reach into the
 * dialog's children: the line edit named fileNameEdit, the combo box fileTypeCombo and its
 * QFileSystemModel.
 */
#include "file_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace platform = rondelia::platform;

class FileDialogTest : public QObject {
    Q_OBJECT

private slots:
    void completionListDoesNotOutliveTheDialog_data();
    void completionListDoesNotOutliveTheDialog();
    void nameFilters_data();
    void nameFilters();
    void filterShowsItsDescriptionAndMatchesAnyCase_data();
    void filterShowsItsDescriptionAndMatchesAnyCase();
};

namespace {

// The names a dialog lists in its folder, sorted.
QStringList listedNames(QFileDialog& dialog) {
    // The model fills in the background, so the folder may have no rows yet; callers retry with
    // QTRY_COMPARE. The default sort is case-sensitive, putting "B.WPG" before "a.wpg".
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!model) return {};
    const QModelIndex folder = model->index(dialog.directory().path());
    QStringList names;
    for (int r = 0; r < model->rowCount(folder); ++r)
        names << model->index(r, 0, folder).data().toString();
    names.sort();
    return names;
}

QCompleter* completerOf(QFileDialog& dialog) {
    // Null when the dialog has no such edit or the edit has no completer.
    QLineEdit* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return edit ? edit->completer() : nullptr;
}

} // namespace

void FileDialogTest::completionListDoesNotOutliveTheDialog_data() {
    QTest::addColumn<bool>("accept");
    QTest::addRow("accepted") << true;
    QTest::addRow("cancelled") << false;
}

// The list is up when the dialog closes, and again when it shows itself afterwards, as
// it does when the folder's names arrive late.
void FileDialogTest::completionListDoesNotOutliveTheDialog() {
    QFETCH(bool, accept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Two files sharing the prefix "even" give the completer something to list.
    for (const char* name : {"evening.wpg", "evening news.wpg"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QWidget owner;
    QFileDialog dialog(&owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(dir.path());

    for (int run = 0; run < 2; ++run) { // the owner keeps the dialog for the next use
        bool listWasUp = false;
        // With the dialog as context, the timer fires inside execFileDialog's event loop, once the
        // dialog is up.
        QTimer::singleShot(0, &dialog, [&] {
            QCompleter* completer = completerOf(dialog);
            QVERIFY(completer);
            // Up as the operator typed, whether or not the names have arrived yet.
            completer->setCompletionPrefix(dir.filePath(QStringLiteral("even")));
            completer->complete();
            // The list is forced up even if the folder's names have not arrived, as it was when
            // the operator typed.
            completer->popup()->show();
            listWasUp = completer->popup()->isVisible();
            dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(dir.filePath(QStringLiteral("evening.wpg")));
            QDialog& base = dialog;
            accept ? base.accept() : base.reject();
        });
        const int result = platform::execFileDialog(dialog);
        QCOMPARE(result, accept ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // Proves the list really was up, so the invisibility check below tests something.
        QVERIFY(listWasUp);
        QAbstractItemView* list = completerOf(dialog)->popup();
        QVERIFY(!list->isVisible());

        // Showing the list again copies a late arrival of names; QTRY_VERIFY waits for it to be
        // hidden again.
        list->show(); // late names
        QTRY_VERIFY(!list->isVisible());
    }
}

// The framework's "description|patterns" filters as Qt name filters: the description kept
// whole, every letter of a pattern in both cases.
void FileDialogTest::nameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("nameFilters");
    QTest::addRow("upper-case pattern, lower-case description")
        << QStringLiteral("Файлы программ (*.wpg)|*.WPG")
        << QStringList{QStringLiteral("Файлы программ (*.wpg) (*.[wW][pP][gG])")};
    QTest::addRow("several patterns, digits kept")
        << QStringLiteral("All available files (*.WAV;*.MP3)|*.WAV;*.MP3")
        << QStringList{
               QStringLiteral("All available files (*.WAV;*.MP3) (*.[wW][aA][vV] *.[mM][pP]3)")};
    QTest::addRow("blanks around patterns, empty ones dropped")
        << QStringLiteral("Sounds| *.ogg ;;*.mp2")
        << QStringList{QStringLiteral("Sounds (*.[oO][gG][gG] *.[mM][pP]2)")};
    QTest::addRow("several entries") << QStringLiteral("Sessions|*.wpg|Everything|*")
                                     << QStringList{QStringLiteral("Sessions (*.[wW][pP][gG])"),
                                                    QStringLiteral("Everything (*)")};
    QTest::addRow("Cyrillic letters have cases too")
        << QStringLiteral("Сеансы|*.сеанс")
        << QStringList{QStringLiteral("Сеансы (*.[сС][еЕ][аА][нН][сС])")};
    QTest::addRow("description without patterns") << QStringLiteral("Sessions") << QStringList{};
    QTest::addRow("empty") << QString() << QStringList{};
}

void FileDialogTest::nameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, nameFilters);
    QCOMPARE(platform::nameFiltersOf(filter), nameFilters);
}

// Through Qt's own dialog: the description shows as written, and a name matches a
// pattern whatever the letter case of either.
void FileDialogTest::filterShowsItsDescriptionAndMatchesAnyCase_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("listed");
    QTest::addRow("*.WPG") << QStringLiteral("Файлы программ (*.wpg)|*.WPG")
                           << QStringLiteral("Файлы программ (*.wpg)")
                           << QStringList{"B.WPG", "a.wpg", "c.Wpg"};
    QTest::addRow("*.wav and *.mp3")
        << QStringLiteral("Sounds (*.WAV;*.mp3)|*.WAV;*.mp3")
        << QStringLiteral("Sounds (*.WAV;*.mp3)") << QStringList{"E.MP3", "d.wav"};
}

void FileDialogTest::filterShowsItsDescriptionAndMatchesAnyCase() {
    QFETCH(QString, filter);
    QFETCH(QString, description);
    QFETCH(QStringList, listed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Per the expected lists, f.wpg.bak and gwpg never match: a pattern matches the whole name,
    // dot included.
    for (const char* name : {"a.wpg", "B.WPG", "c.Wpg", "d.wav", "E.MP3", "f.wpg.bak", "gwpg"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    platform::setFilter(dialog, filter);
    dialog.setDirectory(dir.path());
    dialog.show();
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types);
    // The first type entry shows the description alone, without the generated bracket patterns.
    QCOMPARE(types->itemText(0), description);
    // QTRY_COMPARE retries while the model is still reading the folder.
    QTRY_COMPARE(listedNames(dialog), listed);
}

QTEST_MAIN(FileDialogTest)
#include "file_dialog_test.moc"
