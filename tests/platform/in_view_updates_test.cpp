// Children of a scrolled panel take repaint requests only while the view shows some of
// them, and whichever way one comes into view, the screen shows its state of that moment.
#include "in_view_updates.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using rondelia::platform::InViewUpdates;

namespace {

constexpr int kChildren = 60;
constexpr int kRowHeight = 40;

// A window whose scrolled panel holds a column of labels, each painting its background.
struct Column {
    Column() {
        auto* area = new QScrollArea;
        area->setWidgetResizable(true);
        auto* panel = new QWidget;
        area->setWidget(panel);
        window.setCentralWidget(area);
        gate = new InViewUpdates(*area);
        for (int i = 0; i < kChildren; ++i) add(i);
        panel->setMinimumSize(300, kChildren * kRowHeight);
        window.resize(320, 200);
        window.show();
    }

    QLabel* add(int row) {
        auto* label = new QLabel(QStringLiteral("row %1").arg(row), panel());
        label->setGeometry(5, row * kRowHeight, 200, kRowHeight - 5);
        label->setAutoFillBackground(true);
        label->show();
        children.push_back(label);
        return label;
    }

    QScrollArea& area() { return *static_cast<QScrollArea*>(window.centralWidget()); }
    QWidget* panel() { return area().widget(); }

    // Every child takes repaint requests exactly when some of it is in view.
    QString misfollowed() {
        const QRect shown = gate->shown();
        QStringList wrong;
        for (const QLabel* child : children)
            if (child->updatesEnabled() != child->geometry().intersects(shown))
                wrong << child->text();
        return wrong.join(u", ");
    }

    // The share of the child's place on screen (what has been painted, not what would
    // be) that shows `colour`.
    double shownIn(const QWidget& child, const QColor& colour) {
        // A child that is shown posts its repaint, whose handling posts the window's: the
        // second round paints what the first asked for.
        for (int round = 0; round < 2; ++round) QApplication::processEvents();
        const QImage screen = window.screen()->grabWindow(window.winId()).toImage();
        const QRect place = QRect(child.mapTo(&window, QPoint(0, 0)), child.size()) & screen.rect();
        int matching = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x)
                if (QColor(screen.pixel(x, y)) == colour) ++matching;
        return place.isEmpty() ? 0.0 : double(matching) / (place.width() * place.height());
    }

    QMainWindow window;
    InViewUpdates* gate = nullptr;
    std::vector<QLabel*> children;
};

void paint(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
}

} // namespace

class InViewUpdatesTest : public QObject {
    Q_OBJECT

private slots:
    void childrenOutOfViewTakeNoRequests() {
        Column column;
        QVERIFY(QTest::qWaitForWindowExposed(&column.window));
        QVERIFY(column.children.front()->updatesEnabled());
        QVERIFY(!column.children.back()->updatesEnabled());
        QCOMPARE(column.misfollowed(), QString());
    }

    // A child changed while out of view, brought into view in each way a view changes;
    // and a child made in view.
    void broughtIntoViewShowsItsState_data() {
        using Bring = std::function<QLabel*(Column&, QLabel&)>;
        QTest::addColumn<Bring>("bringIntoView"); // returns the child that is in view now
        QTest::addRow("scrolled to") << Bring([](Column& column, QLabel& child) {
            column.area().verticalScrollBar()->setValue(child.y() - 10);
            return &child;
        });
        QTest::addRow("moved into view") << Bring([](Column&, QLabel& child) {
            child.move(child.x(), 2 * kRowHeight + 10);
            child.raise();
            return &child;
        });
        QTest::addRow("grown into view") << Bring([](Column&, QLabel& child) {
            child.setGeometry(child.x(), 3 * kRowHeight, child.width(),
                              child.y() + child.height() - 3 * kRowHeight);
            child.raise();
            return &child;
        });
        QTest::addRow("view grown") << Bring([](Column& column, QLabel& child) {
            column.window.resize(column.window.width(), child.y() + child.height() + 80);
            return &child;
        });
        QTest::addRow("shown in view") << Bring([](Column&, QLabel& child) {
            child.hide();
            child.move(child.x(), kRowHeight);
            child.raise();
            child.show();
            return &child;
        });
        QTest::addRow("made in view") << Bring([](Column& column, QLabel&) {
            QLabel* made = column.add(1);
            paint(*made, Qt::magenta);
            return made;
        });
    }
    void broughtIntoViewShowsItsState() {
        using Bring = std::function<QLabel*(Column&, QLabel&)>;
        QFETCH(Bring, bringIntoView);
        Column column;
        QVERIFY(QTest::qWaitForWindowExposed(&column.window));
        QLabel& child = *column.children[10];
        QVERIFY(!child.updatesEnabled());
        paint(child, Qt::magenta);
        const QLabel& shown = *bringIntoView(column, child);
        QCOMPARE(column.misfollowed(), QString());
        QVERIFY(shown.updatesEnabled());
        // The label's text covers a little of it: the rest is the new colour.
        const double share = column.shownIn(shown, Qt::magenta);
        QVERIFY2(share > 0.8, qPrintable(QString::number(share)));
    }

    // Scrolled away and back, a child that changed meanwhile shows its new state, and
    // while it is in view its changes show at once.
    void changesShowWhileInView() {
        Column column;
        QVERIFY(QTest::qWaitForWindowExposed(&column.window));
        QLabel& first = *column.children.front();
        paint(first, Qt::cyan);
        QVERIFY(column.shownIn(first, Qt::cyan) > 0.8);
        column.area().verticalScrollBar()->setValue(column.area().verticalScrollBar()->maximum());
        QVERIFY(!first.updatesEnabled());
        paint(first, Qt::darkGreen);
        column.area().verticalScrollBar()->setValue(0);
        QCOMPARE(column.misfollowed(), QString());
        QVERIFY(column.shownIn(first, Qt::darkGreen) > 0.8);
        paint(first, Qt::darkBlue);
        QVERIFY(column.shownIn(first, Qt::darkBlue) > 0.8);
    }
};

QTEST_MAIN(InViewUpdatesTest)
#include "in_view_updates_test.moc"
