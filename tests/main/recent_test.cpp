// The recent sessions, and the Load, Save and recent-item commands.
#include "form_fixture.h"
#include "parentsoundform.h"

#include <QComboBox>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using rondelia::testing::FormFixture;

namespace {

// Copies every slot and drops only the empty slots at the end, so that unused slots do not enter
// comparisons while a gap inside the list still shows; for example {a, "", c, "", ""} gives {a,
// "", c}.
QStringList listOf(const TForm1& form) {
    QStringList entries;
    for (const QString& entry : form.RecentFiles) entries << entry;
    while (!entries.isEmpty() && entries.back().isEmpty()) entries.removeLast();
    return entries;
}

// The recent items must show the list: captions of the last 30 characters, the rest hidden.
// A menu takes a single '&' for the mark of a mnemonic and shows "&&" as one '&'.
void checkItems(const TForm1& form) {
    // Walks every slot, empty ones included: an empty entry must have a hidden item. "/s/Rock &
    // Roll.wpg" is under 30 characters, so its whole path is expected, with the ampersand doubled.
    for (std::size_t k = 0; k < form.RecentFiles.size(); ++k) {
        const QString& entry = form.RecentFiles[k];
        QCOMPARE(form.RecentItems[k]->isVisible(), !entry.isEmpty());
        QCOMPARE(form.RecentItems[k]->text(), entry.right(30).replace(u'&', QStringLiteral("&&")));
    }
}

// Acts on the next modal window of type T once it is up (it may open after another).
template <typename T, typename Action> void whenModal(Action action, int triesLeft = 200) {
    // Looks again every 10 ms, up to triesLeft more times (at least about two seconds by default).
    // The check runs from the event loop of whichever modal window is blocking the command that
    // the test triggered.
    QTimer::singleShot(10, [action, triesLeft] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            action(window);
        } else if (triesLeft > 0) {
            whenModal<T>(action, triesLeft - 1);
        } else if (QWidget* other = QApplication::activeModalWidget()) {
            // If no window of type T ever comes up, whatever other modal window is up is closed.
            // If nothing modal is up at all, the search simply ends.
            other->close(); // never leave a test hanging on a window nobody answers
        }
    });
}

// An empty name cancels the dialog, which the Load test uses to check that a cancelled command
// leaves the list alone.
void answerFileDialog(const QString& name) {
    whenModal<QFileDialog>([name](QFileDialog* dialog) {
        if (name.isEmpty()) {
            dialog->reject();
        } else {
            // Typed into the name box, as the operator would.
            auto* typed = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(typed);
            typed->setText(name);
            // Accepting goes through the dialog's own accept slot, so the name is handled as an
            // operator's typing would be. If the dialog stays open, it is rejected so that the
            // blocked command can return.
            QMetaObject::invokeMethod(dialog, "accept");
            if (dialog->isVisible()) dialog->reject(); // the test fails on what follows
        }
    });
}

// Records the box's text and whether Yes is the default and No answers Escape, then clicks the
// given button. The pointers must stay valid until the box comes up; the tests pass locals that
// outlive the triggered command.
void answerQuestion(QMessageBox::StandardButton answer, QString* text, bool* defaults) {
    whenModal<QMessageBox>([answer, text, defaults](QMessageBox* box) {
        *text = box->text();
        *defaults = box->defaultButton() == box->button(QMessageBox::Yes) &&
                    box->escapeButton() == box->button(QMessageBox::No);
        // Expects the box to offer the requested button.
        box->button(answer)->click();
    });
}

} // namespace

// Each test builds its own FormFixture, so setup.ini and the session files it writes start fresh
// every time.
class RecentTest : public QObject {
    Q_OBJECT

private slots:
    // Vanished sessions are dropped at start-up and the rest close up.
    void vanishedEntriesDropped() {
        FormFixture fixture;
        const QString a = fixture.path("a.wpg"), c = fixture.path("c.wpg");
        fixture.writeFile("a.wpg", "");
        fixture.writeFile("c.wpg", "");
        // b.wpg is never written and no4 names the folder itself, so only a and c are expected to
        // survive.
        fixture.writeFile("setup.ini", "[recentfiles]\r\nno1=" + a.toUtf8() +
                                           "\r\nno2=" + fixture.path("b.wpg").toUtf8() +
                                           "\r\nno3=" + c.toUtf8() +
                                           "\r\nno4=" + fixture.path("").toUtf8() + "\r\n");
        TForm1* form = fixture.start();
        QCOMPARE(listOf(*form), (QStringList{a, c}));
        QCOMPARE(form->RecentCount, 2);
        checkItems(*form);
        // Closing the window writes setup.ini, and the saved list is read back from that file.
        form->close();
        const QByteArray setup = fixture.readFile("setup.ini");
        // The kept entries close up into no1 and no2, and the freed slots are written out empty.
        QVERIFY(
            setup.contains("no1=" + a.toUtf8() + "\r\nno2=" + c.toUtf8() + "\r\nno3=\r\nno4=\r\n"));
        // All ten slots are written, even the empty ones.
        QVERIFY(setup.contains("no10=\r\n"));
    }

    void newFileInRecent_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("after");
        const QStringList abc{"/s/A.wpg", "/s/B.wpg", "/s/C.wpg"};
        QTest::addRow("third to the front")
            << abc << "/s/C.wpg" << QStringList{"/s/C.wpg", "/s/A.wpg", "/s/B.wpg"};
        QTest::addRow("new one in front")
            << abc << "/s/D.wpg" << QStringList{"/s/D.wpg", "/s/A.wpg", "/s/B.wpg", "/s/C.wpg"};
        QTest::addRow("first stays") << abc << "/s/A.wpg" << abc;
        // The comparison is case-sensitive, so "/s/a.wpg" counts as a new entry in front of
        // "/s/A.wpg".
        QTest::addRow("case counts")
            << abc << "/s/a.wpg" << QStringList{"/s/a.wpg", "/s/A.wpg", "/s/B.wpg", "/s/C.wpg"};
        // Only the first match is taken out, and the later "/s/X.wpg" stays in place.
        QTest::addRow("only the first duplicate moves")
            << QStringList{"/s/A.wpg", "/s/X.wpg", "/s/B.wpg", "/s/C.wpg", "/s/X.wpg"} << "/s/X.wpg"
            << QStringList{"/s/X.wpg", "/s/A.wpg", "/s/B.wpg", "/s/C.wpg", "/s/X.wpg"};
        QStringList full, shifted{"/s/new.wpg"};
        for (int k = 1; k <= 10; ++k) full << QStringLiteral("/sessions/%1.wpg").arg(k);
        // A full list keeps nine old entries behind the new one, so "/sessions/10.wpg" falls off
        // the end.
        shifted << full.mid(0, 9);
        QTest::addRow("full list drops the tenth") << full << "/s/new.wpg" << shifted;
        QTest::addRow("long path caption")
            << QStringList{} << "/a/very/long/folder/name/for/sessions/of/the/morning.wpg"
            << QStringList{"/a/very/long/folder/name/for/sessions/of/the/morning.wpg"};
        QTest::addRow("ampersand shows, no mnemonic")
            << QStringList{} << "/s/Rock & Roll.wpg" << QStringList{"/s/Rock & Roll.wpg"};
    }
    void newFileInRecent() {
        QFETCH(QStringList, before);
        QFETCH(QString, path);
        QFETCH(QStringList, after);
        FormFixture fixture;
        TForm1* form = fixture.start();
        // Seeds the slots directly, bypassing NewFileInRecent, so that only the call under test
        // reorders them.
        for (int k = 0; k < before.size(); ++k) form->RecentFiles[std::size_t(k)] = before[k];
        form->NewFileInRecent(path);
        QCOMPARE(listOf(*form), after);
        checkItems(*form);
    }

    void loadReadsAndMovesToFront() {
        FormFixture fixture;
        fixture.writeFile("setup.ini", "[common]\r\npanels=1\r\n");
        fixture.writeFile("show.wpg", "[common]\r\nWidth=720\r\n[panel0]\r\ncaption=Show\r\n");
        TForm1* form = fixture.start();
        form->RecentFiles[0] = QStringLiteral("/s/older.wpg");

        // The answer has to be queued before the trigger, because the command blocks inside the
        // dialog until it closes.
        answerFileDialog(QString());
        form->Load->trigger();
        QCOMPARE(listOf(*form), QStringList{"/s/older.wpg"});

        answerFileDialog(fixture.path("show.wpg"));
        form->Load->trigger();
        // One load brings in both the panel caption and the window width from the session file.
        QCOMPARE(form->Players[0]->LabelName->Caption(), QStringLiteral("Show"));
        QCOMPARE(form->outerWidth(), 720);
        QCOMPARE(listOf(*form), (QStringList{fixture.path("show.wpg"), "/s/older.wpg"}));
        checkItems(*form);
    }

    // Both session dialogs show their one description and list the session files of a
    // folder whatever the letter case of their names.
    void sessionDialogsListSessionsInAnyCase_data() {
        QTest::addColumn<QString>("command");
        QTest::addRow("Load") << "Load";
        QTest::addRow("Save") << "Save";
    }
    void sessionDialogsListSessionsInAnyCase() {
        QFETCH(QString, command);
        FormFixture fixture;
        // Of these files, only the three .wpg names in different letter cases may be listed.
        for (const char* name : {"a.wpg", "B.WPG", "c.Wpg", "d.txt", "e.wpg.bak"})
            fixture.writeFile(QString::fromLatin1(name), "");
        TForm1* form = fixture.start();
        QString description;
        QStringList listed;
        bool listedInTime = false;
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
                description = types->itemText(0);
            // Points the dialog at the fixture folder, whatever folder it opened in.
            dialog->setDirectory(fixture.path(""));
            auto* model = dialog->findChild<QFileSystemModel*>();
            const QModelIndex folder =
                model ? model->index(dialog->directory().path()) : QModelIndex();
            const auto names = [&] {
                QStringList shown;
                for (int r = 0; model && r < model->rowCount(folder); ++r)
                    shown << model->index(r, 0, folder).data().toString();
                // The sort compares by code point, so "B.WPG" comes before the lowercase names.
                shown.sort();
                return shown;
            };
            // Names arrive from a thread of the model's own; the dialog closes either way.
            listedInTime = QTest::qWaitFor([&] { return names().size() >= 3; }, 5000);
            listed = names();
            dialog->reject();
        });
        (command == "Load" ? form->Load : form->Save)->trigger();
        QVERIFY(listedInTime);
        QCOMPARE(description, QStringLiteral("Файлы программ (*.wpg)"));
        QCOMPARE(listed, (QStringList{"B.WPG", "a.wpg", "c.Wpg"}));
    }

    void saveAsksBeforeOverwriting() {
        FormFixture fixture;
        fixture.writeFile("setup.ini", "[common]\r\npanels=1\r\n");
        TForm1* form = fixture.start();
        form->Players[0]->LabelName->setCaption(QStringLiteral("Saved"));

        // A name typed without extension gets .wpg; a new file needs no question.
        answerFileDialog(fixture.path("morning"));
        form->Save->trigger();
        const QString saved = fixture.path("morning.wpg");
        QVERIFY(fixture.readFile("morning.wpg").contains("caption=Saved\r\n"));
        // A saved session leaves out the recent-files section.
        QVERIFY(!fixture.readFile("morning.wpg").contains("recentfiles"));
        QCOMPARE(listOf(*form), QStringList{saved});

        const QByteArray old = "[common]\r\npanels=9\r\n[other]\r\nkept=1\r\n";
        fixture.writeFile("old.wpg", old);
        QString question;
        bool yesDefaultNoOnEsc = false;
        answerFileDialog(fixture.path("old.wpg"));
        // Answering No must leave the existing file byte for byte and keep the list as it was.
        answerQuestion(QMessageBox::No, &question, &yesDefaultNoOnEsc);
        form->Save->trigger();
        QCOMPARE(question, QStringLiteral("Файл существует, перезаписать?"));
        QVERIFY(yesDefaultNoOnEsc);
        QCOMPARE(fixture.readFile("old.wpg"), old);
        QCOMPARE(listOf(*form), QStringList{saved});

        answerFileDialog(fixture.path("old.wpg"));
        answerQuestion(QMessageBox::Yes, &question, &yesDefaultNoOnEsc);
        form->Save->trigger();
        const QByteArray rewritten = fixture.readFile("old.wpg");
        QVERIFY(rewritten.contains("panels=1\r\n"));
        // After Yes, the session's own keys are written, but a section it does not use survives.
        QVERIFY(rewritten.contains("[other]\r\nkept=1\r\n"));
        QCOMPARE(listOf(*form), (QStringList{fixture.path("old.wpg"), saved}));
        // No error report may have been raised across the three saves.
        QVERIFY(fixture.reports.texts().isEmpty());
    }

    // A recent item reads its file even when it has gone since start-up.
    void recentItemLoads() {
        FormFixture fixture;
        const QString a = fixture.path("a.wpg"), b = fixture.path("b.wpg");
        fixture.writeFile("a.wpg", "[common]\r\nWidth=800\r\n");
        fixture.writeFile("b.wpg", "[common]\r\nWidth=900\r\n");
        fixture.writeFile("setup.ini",
                          "[recentfiles]\r\nno1=" + a.toUtf8() + "\r\nno2=" + b.toUtf8() + "\r\n");
        TForm1* form = fixture.start();
        // Item 1 holds b. Loading it moves b to the front, so a becomes item 1.
        form->RecentItems[1]->trigger();
        QCOMPARE(form->outerWidth(), 900);
        QCOMPARE(listOf(*form), (QStringList{b, a}));

        QFile::remove(a);
        form->RecentItems[1]->trigger();
        // a is missing by now, so the load finds nothing to read and the window ends up at this
        // geometry. a still moves to the front.
        QCOMPARE(form->frameGeometry(), QRect(10, 10, 640, 480));
        QCOMPARE(listOf(*form), (QStringList{a, b}));
    }
};

QTEST_MAIN(RecentTest)
#include "recent_test.moc"
