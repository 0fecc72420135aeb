// The colours that the tagged widgets keep for themselves: what they show and what they
// answer, also when others change their palettes in between.
#include "tagged_widgets.h"

#include <QTest>

using rondelia::platform::TLabel;
using rondelia::platform::TPanel;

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
};

QTEST_MAIN(TaggedWidgetsTest)
#include "tagged_widgets_test.moc"
