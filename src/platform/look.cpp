#include "look.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>

namespace rondelia::platform {

namespace {

// Fusion everywhere, as it is the style that the layouts' buttons and check boxes were
// measured in; a desktop style with wider margins or a larger check mark would cut
// "Play" and push the compact view's "L" into the counter.
class ProgramStyle : public QProxyStyle {
public:
    ProgramStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        // The compact view leaves a check box 22 pixels before the counter: the mark (14)
        // and this gap (2) leave the 6 that its "L" needs and one to part it from the
        // counter, where Fusion's own gap of 6 would run the letter under the counter.
        if (metric == PM_CheckBoxLabelSpacing) return 2;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

QStringList fontFamilies() {
    return {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")};
}

QFont programFont(int pixels, bool bold) {
    QFont font;
    font.setFamilies(fontFamilies());
    font.setPixelSize(pixels);
    font.setBold(bold);
    // Full hinting, which a desktop may ask for, rounds every advance to whole pixels and
    // widens a long line by several; vertical-only hinting keeps the designed advances.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

void setCharacterHeight(QWidget& widget, int pixels, bool bold) {
    // Only size and weight: the family and hinting come from the application's font.
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    widget.setFont(font);
}

int roomBeside(const QWidget& widget) {
    const QWidget* parent = widget.parentWidget();
    if (parent == nullptr) return widget.width();
    const QRect own = widget.geometry();
    int right = parent->width();
    for (const QObject* child : parent->children()) {
        const auto* sibling = qobject_cast<const QWidget*>(child);
        // isHidden, not isVisible: the answer holds before the window is first shown.
        if (sibling == nullptr || sibling == &widget || sibling->isHidden() || sibling->isWindow())
            continue;
        const QRect other = sibling->geometry();
        const bool sharesRows = other.top() <= own.bottom() && own.top() <= other.bottom();
        if (sharesRows && other.left() > own.left())
            right = std::min(right, other.left() - kNeighbourGap);
    }
    return right - own.left();
}

void applyProgramLook() {
    QApplication::setStyle(new ProgramStyle);
    // Set explicitly, the font also stays when the desktop's font settings change while
    // the program runs.
    QApplication::setFont(programFont());
}

} // namespace rondelia::platform
