// The colours that the tagged widgets keep for themselves: what they show and what they
// answer, also when others change their palettes in between; and the size a label takes
// for its caption.
#include "tagged_widgets.h"

#include <QTest>

#include <functional>

using rondelia::platform::TLabel;
using rondelia::platform::TPanel;

// What a row does to the label before its caption is set.
using LabelSetUp = std::function<void(TLabel&)>;
Q_DECLARE_METATYPE(LabelSetUp)

class TaggedWidgetsTest : public QObject {
    Q_OBJECT

private slots:
    // A counter going back and forth between its colours, while its palette is changed
    // in other ways in between: each colour is the one asked for, and no other change is
    // lost to a palette kept from before it.
    void inkKeepsOtherChanges() {
        TLabel label;
        label.setInk(Qt::black);
        QCOMPARE(label.Ink(), QColor(Qt::black));
        label.setInk(Qt::red);
        QCOMPARE(label.palette().color(QPalette::WindowText), QColor(Qt::red));
        label.setInk(Qt::black); // the palette kept for black is set again
        QCOMPARE(label.Ink(), QColor(Qt::black));

        QPalette other = label.palette();
        other.setColor(QPalette::Window, Qt::blue);
        label.setPalette(other);
        label.setInk(Qt::red); // the palette kept for red predates the blue
        QCOMPARE(label.Ink(), QColor(Qt::red));
        QCOMPARE(label.palette().color(QPalette::Window), QColor(Qt::blue));
        label.setInk(Qt::black);
        QCOMPARE(label.Ink(), QColor(Qt::black));
        QCOMPARE(label.palette().color(QPalette::Window), QColor(Qt::blue));
        label.setInk(Qt::red);
        QCOMPARE(label.palette().color(QPalette::Window), QColor(Qt::blue));
        QCOMPARE(label.Ink(), QColor(Qt::red));
    }

    // A panel answers the colour it was given, which is also the one its palette paints,
    // and before any its palette's own.
    void panelColour() {
        TPanel panel;
        QCOMPARE(panel.Color(), panel.palette().color(QPalette::Window));
        for (const QColor& colour : {QColor(Qt::red), QColor(0, 255, 0), QColor(Qt::yellow)}) {
            panel.setColor(colour);
            QCOMPARE(panel.Color(), colour);
            QCOMPARE(panel.palette().color(QPalette::Window), colour);
            QVERIFY(panel.autoFillBackground());
        }
    }

    // A label measures a new caption itself, once, where QLabel measures it three times:
    // the size must be QLabel's own, for every caption and every setting that QLabel's
    // measure takes into account.
    void captionSizeIsQLabels_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<LabelSetUp>("setUp");
        const LabelSetUp none = [](TLabel&) {};
        const LabelSetUp bold = [](TLabel& label) {
            QFont font = label.font();
            font.setPixelSize(15);
            font.setBold(true);
            label.setFont(font);
        };
        const QString cyrillic = QStringLiteral("Утренний эфир, отбивка 1024");
        QTest::addRow("Latin") << QStringLiteral("Jingle") << none;
        QTest::addRow("Cyrillic") << cyrillic << none;
        QTest::addRow("Cyrillic, bold and larger") << cyrillic << bold;
        QTest::addRow("tab") << QStringLiteral("a\tb") << none;
        QTest::addRow("ampersand") << QStringLiteral("Rock && roll & co") << none;
        QTest::addRow("blanks at both ends") << QStringLiteral("  x  ") << none;
        QTest::addRow("markup, shown as it is") << QStringLiteral("<b>bold</b> &lt;") << none;
        QTest::addRow("right to left") << QStringLiteral("שלום עולם") << none;
        QTest::addRow("wider than 2000 pixels") << cyrillic.repeated(20) << none;
        QTest::addRow("line break") << QStringLiteral("one\ntwo") << none;
        QTest::addRow("frame, so an indent") << cyrillic << LabelSetUp([](TLabel& label) {
            label.setFrameStyle(QFrame::Panel | QFrame::Raised);
        });
        QTest::addRow("indent and margin") << cyrillic << LabelSetUp([](TLabel& label) {
            label.setIndent(7);
            label.setMargin(3);
            label.setAlignment(Qt::AlignRight | Qt::AlignBottom);
        });
        QTest::addRow("centred") << cyrillic << LabelSetUp([](TLabel& label) {
            label.setAlignment(Qt::AlignCenter);
        });
        QTest::addRow("contents margins")
            << cyrillic << LabelSetUp([](TLabel& label) { label.setContentsMargins(1, 2, 3, 4); });
        QTest::addRow("minimum size")
            << QStringLiteral("x")
            << LabelSetUp([](TLabel& label) { label.setMinimumSize(50, 30); });
        QTest::addRow("held at a size")
            << QStringLiteral("12:34")
            << LabelSetUp([](TLabel& label) { label.holdSizeFor({QStringLiteral("88:88")}); });
    }
    void captionSizeIsQLabels() {
        QFETCH(QString, caption);
        QFETCH(LabelSetUp, setUp);
        QWidget window;
        auto* label = new TLabel(&window);
        setUp(*label);
        window.show();
        label->setCaption(caption);
        const std::optional<QSize> measured = label->captionSizeHint();
        QVERIFY(measured.has_value());
        QCOMPARE(*measured, label->sizeHint());
        // Shown, the label takes that size as adjustSize would give it.
        label->setCaption(QStringLiteral("-"));
        label->setCaption(caption);
        const QSize adjusted = label->size();
        label->adjustSize();
        QCOMPARE(adjusted, label->size());
    }

    // What the label leaves to QLabel: an empty caption (QLabel sizes a label that never
    // had any text otherwise than one whose text was emptied) and text laid out otherwise.
    void captionSizeLeftToQLabel() {
        TLabel label;
        QVERIFY(!label.captionSizeHint());
        label.setCaption(QStringLiteral("a long caption that wraps"));
        QVERIFY(label.captionSizeHint());
        label.setWordWrap(true);
        QVERIFY(!label.captionSizeHint());
        label.setWordWrap(false);
        label.setTextInteractionFlags(Qt::TextSelectableByMouse);
        QVERIFY(!label.captionSizeHint());
        label.setTextInteractionFlags(Qt::NoTextInteraction);
        label.setCaption(QString());
        QVERIFY(!label.captionSizeHint());
    }
};

QTEST_MAIN(TaggedWidgetsTest)
#include "tagged_widgets_test.moc"
