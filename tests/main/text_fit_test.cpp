// Every text that a window shows, in the program's font, fits its own widget and runs
// under no neighbour: both views of the players and every dialog, with the design texts
// and with the longest texts an operator gives them.
#include "CrossfadeTime.h"
#include "about.h"
#include "form_fixture.h"
#include "keyrequest.h"
#include "look.h"
#include "parentsoundform.h"
#include "setup.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

#include <memory>
#include <optional>

using rondelia::platform::TLabel;
using rondelia::platform::TPanel;
using rondelia::testing::FormFixture;

namespace {

enum class Window { FullView, CompactView, Setup, SetupLongTexts, Crossfade, About, KeyRequest };

const QString kLongLabel = QStringLiteral("Заставка утренней программы «Доброе утро, город»");
const QString kLongPath = QStringLiteral("/home/operator/Эфир/Утренняя программа/Заставки и "
                                         "отбивки/заставка-утренней-программы-01.mp3");

// Where a widget's text lies, in its parent's coordinates, and how much room it needs and
// has inside the widget.
struct TextPlace {
    QString text;
    int needed = 0;
    int available = 0;
    QRect rect;
};

QStyleOptionButton buttonOption(const QAbstractButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    option.rect = button.rect();
    return option;
}

// Labels paint only their text; panels, buttons, edits, faders paint their whole box.
bool paintsOnlyText(const QWidget& widget) {
    return dynamic_cast<const QLabel*>(&widget) != nullptr &&
           dynamic_cast<const TPanel*>(&widget) == nullptr;
}

std::optional<TextPlace> textPlace(const QWidget& widget) {
    const QFontMetrics metrics(widget.font());
    const QPoint origin = widget.pos();
    TextPlace place;
    if (const auto* label = dynamic_cast<const QLabel*>(&widget)) {
        const auto* tagged = dynamic_cast<const TLabel*>(label);
        place.text = tagged != nullptr ? tagged->shownText() : label->text();
        place.needed = metrics.horizontalAdvance(place.text);
        const QRect contents = label->contentsRect();
        place.available = contents.width();
        place.rect = QStyle::alignedRect(label->layoutDirection(),
                                         label->alignment() & Qt::AlignHorizontal_Mask,
                                         QSize(place.needed, contents.height()), contents)
                         .translated(origin);
    } else if (const auto* box = dynamic_cast<const QCheckBox*>(&widget)) {
        const QStyleOptionButton option = buttonOption(*box);
        const QRect contents =
            box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        place.text = box->text();
        place.needed = metrics.horizontalAdvance(place.text);
        place.available = contents.width();
        // The check mark and the text, from the box's left edge.
        place.rect = QRect(0, 0, contents.left() + place.needed, box->height()).translated(origin);
    } else if (const auto* button = dynamic_cast<const QPushButton*>(&widget)) {
        const QStyleOptionButton option = buttonOption(*button);
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        place.text = button->text();
        // The style puts 4 pixels between a button's glyph and its text.
        const int glyph = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        place.needed = glyph + metrics.horizontalAdvance(place.text);
        place.available = contents.width();
        place.rect = button->geometry();
    } else {
        return std::nullopt;
    }
    if (place.text.isEmpty()) return std::nullopt;
    return place;
}

// What a sibling covers: its text when it paints only text, else its whole box.
QRect covered(const QWidget& widget) {
    if (paintsOnlyText(widget) || dynamic_cast<const QCheckBox*>(&widget) != nullptr) {
        const std::optional<TextPlace> place = textPlace(widget);
        return place ? place->rect : QRect();
    }
    return widget.geometry();
}

QList<QWidget*> shownChildren(const QWidget& parent) {
    QList<QWidget*> shown;
    for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden() && !child->isWindow()) shown << child;
    return shown;
}

// The faults of one parent's texts, one line each.
QStringList textFaults(const QWidget& parent) {
    QStringList faults;
    const QList<QWidget*> children = shownChildren(parent);
    for (const QWidget* widget : children) {
        const std::optional<TextPlace> place = textPlace(*widget);
        if (!place) continue;
        const QString name = widget->objectName() + QStringLiteral(" \"") + place->text + u'"';
        if (place->needed > place->available)
            faults << QStringLiteral("%1 needs %2 px and has %3")
                          .arg(name)
                          .arg(place->needed)
                          .arg(place->available);
        if (place->rect.left() < 0 || place->rect.right() >= parent.width())
            faults << QStringLiteral("%1 leaves its window").arg(name);
        for (const QWidget* other : children) {
            if (other == widget) continue;
            const QRect theirs = covered(*other);
            if (theirs.isValid() && place->rect.intersects(theirs))
                faults << QStringLiteral("%1 runs under %2").arg(name, other->objectName());
        }
    }
    return faults;
}

// A window made for the row, with the texts the row asks for, shown as the operator sees
// it; `parents` are the widgets whose children are checked.
struct Shown {
    std::unique_ptr<FormFixture> fixture;
    std::unique_ptr<QWidget> window;
    QList<const QWidget*> parents;
};

Shown playersIn(bool compact) {
    Shown shown;
    shown.fixture = std::make_unique<FormFixture>();
    shown.fixture->writeFile("setup.ini",
                             QStringLiteral("[common]\r\npanels=2\r\nsqueezed=%1\r\n"
                                            "[panel0]\r\ncaption=%2\r\nhotkeycode=123\r\n"
                                            "hotkeycaption=F12\r\nwavfile=%3\r\n"
                                            "[panel1]\r\ncaption=Гонг\r\n")
                                 .arg(compact ? 1 : 0)
                                 .arg(kLongLabel, kLongPath)
                                 .toUtf8());
    TForm1* form = shown.fixture->start();
    for (TFormOneSound* player : form->Players) {
        // The file has to exist for a session to keep it; its short name is what matters.
        player->LabelShortFileName->setCaption(QStringLiteral("...") + kLongPath.right(40));
        shown.parents << player->Panel1;
    }
    // The widest number of a grid of up to 999 players.
    form->Players[0]->LabelNumber->setCaption(QStringLiteral("100"));
    form->show();
    return shown;
}

Shown windowFor(Window window) {
    Shown shown;
    switch (window) {
    case Window::FullView:
        return playersIn(false);
    case Window::CompactView:
        return playersIn(true);
    case Window::Setup:
    case Window::SetupLongTexts: {
        auto dialog = std::make_unique<TFormSetup>(nullptr);
        if (window == Window::SetupLongTexts) {
            dialog->LabelFileNameL->setCaption(kLongPath + kLongPath);
            dialog->LabelHotKey->setCaption(QStringLiteral("F12"));
            dialog->EditFileLabel->setText(kLongLabel);
        }
        shown.window = std::move(dialog);
        break;
    }
    case Window::Crossfade:
        shown.window = std::make_unique<TFormCrossfade>(nullptr);
        break;
    case Window::About:
        shown.window = std::make_unique<TFormAbout>(nullptr);
        break;
    case Window::KeyRequest:
        shown.window = std::make_unique<TFormKeyRequest>(nullptr);
        break;
    }
    shown.window->show();
    shown.parents << shown.window.get();
    return shown;
}

} // namespace

Q_DECLARE_METATYPE(Window)

class TextFitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { rondelia::platform::applyProgramLook(); }

    void textsFitTheirBoxes_data() {
        QTest::addColumn<Window>("window");
        QTest::addRow("players, full view") << Window::FullView;
        QTest::addRow("players, compact view") << Window::CompactView;
        QTest::addRow("setup dialog as designed") << Window::Setup;
        QTest::addRow("setup dialog, long path and label") << Window::SetupLongTexts;
        QTest::addRow("fade time for all players") << Window::Crossfade;
        QTest::addRow("about box") << Window::About;
        QTest::addRow("key request") << Window::KeyRequest;
    }
    void textsFitTheirBoxes() {
        QFETCH(Window, window);
        const Shown shown = windowFor(window);
        QVERIFY(!shown.parents.isEmpty());
        QStringList faults;
        int texts = 0;
        for (const QWidget* parent : shown.parents) {
            QVERIFY(QTest::qWaitForWindowExposed(parent->window()));
            for (const QWidget* child : shownChildren(*parent)) texts += textPlace(*child) ? 1 : 0;
            faults << textFaults(*parent);
        }
        QVERIFY(texts > 0);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // The fault this guards against was the desktop's font: every text shown is in ours.
    void textsAreInTheProgramFont_data() { textsFitTheirBoxes_data(); }
    void textsAreInTheProgramFont() {
        QFETCH(Window, window);
        const Shown shown = windowFor(window);
        for (const QWidget* parent : shown.parents)
            for (const QWidget* child : shownChildren(*parent))
                if (textPlace(*child))
                    QVERIFY2(
                        QFontInfo(child->font()).family() == QStringLiteral("Liberation Sans"),
                        qPrintable(child->objectName() + u' ' + QFontInfo(child->font()).family()));
    }
};

QTEST_MAIN(TextFitTest)
#include "text_fit_test.moc"
