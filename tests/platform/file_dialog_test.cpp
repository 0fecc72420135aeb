#include "file_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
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
};

namespace {

QCompleter* completerOf(QFileDialog& dialog) {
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
        QTimer::singleShot(0, &dialog, [&] {
            QCompleter* completer = completerOf(dialog);
            QVERIFY(completer);
            // Up as the operator typed, whether or not the names have arrived yet.
            completer->setCompletionPrefix(dir.filePath(QStringLiteral("even")));
            completer->complete();
            completer->popup()->show();
            listWasUp = completer->popup()->isVisible();
            dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(dir.filePath(QStringLiteral("evening.wpg")));
            QDialog& base = dialog;
            accept ? base.accept() : base.reject();
        });
        const int result = platform::execFileDialog(dialog);
        QCOMPARE(result, accept ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QVERIFY(listWasUp);
        QAbstractItemView* list = completerOf(dialog)->popup();
        QVERIFY(!list->isVisible());

        list->show(); // late names
        QTRY_VERIFY(!list->isVisible());
    }
}

QTEST_MAIN(FileDialogTest)
#include "file_dialog_test.moc"
