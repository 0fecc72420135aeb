// The full and the compact view of the players.
#include "mainformsound.h"

#include "parentsoundform.h"

namespace {

// What a view sets on each player; everything else keeps its design value.
struct ViewGeometry {
    bool controlsShown;
    int loopTop, loopWidth;
    const char* loopCaption;
    int statusTop;
    int timeTop, timeLeft;
    int nameLeft;
    int panelWidth, playerWidth; // playerWidth 0: the panel's width plus 4
    int panelHeight;
};

constexpr ViewGeometry fullView{.controlsShown = true,
                                .loopTop = 60,
                                .loopWidth = 49,
                                .loopCaption = "Loop",
                                .statusTop = 57,
                                .timeTop = 60,
                                .timeLeft = 184,
                                .nameLeft = 24,
                                .panelWidth = 257,
                                .playerWidth = 261,
                                .panelHeight = 89};
// In compact view the player's width follows the panel: 190 + 4 gives 194, while the full view
// fixes it at 261.
constexpr ViewGeometry compactView{.controlsShown = false,
                                   .loopTop = 13,
                                   .loopWidth = 30,
                                   .loopCaption = "L",
                                   .statusTop = 8,
                                   .timeTop = 12,
                                   .timeLeft = 150,
                                   .nameLeft = 7,
                                   .panelWidth = 190,
                                   .playerWidth = 0,
                                   .panelHeight = 39};

void applyView(TFormOneSound& player, const ViewGeometry& view) {
    // The casts give the initializer list one element type; these five controls show only in the
    // full view.
    for (QWidget* control :
         {static_cast<QWidget*>(player.ButtonPlay), static_cast<QWidget*>(player.ButtonStop),
          static_cast<QWidget*>(player.TrackBar1), static_cast<QWidget*>(player.LabelShortFileName),
          static_cast<QWidget*>(player.LabelNumber)})
        control->setVisible(view.controlsShown);

    QWidget& loop = *player.CheckBoxLoop;
    // Only the loop box's top, caption and width change; its x and height keep their design
    // values.
    loop.move(loop.x(), view.loopTop);
    player.CheckBoxLoop->setText(QString::fromLatin1(view.loopCaption));
    loop.resize(view.loopWidth, loop.height());

    QWidget& status = *player.PanelStatus;
    status.move(status.x(), view.statusTop);
    // The label is moved top first, then left, each move keeping the other coordinate, so it ends
    // at (timeLeft, timeTop).
    player.LabelTime->move(player.LabelTime->x(), view.timeTop);
    player.LabelTime->move(view.timeLeft, player.LabelTime->y());
    player.LabelName->move(view.nameLeft, player.LabelName->y());

    QWidget& panel = *player.Panel1;
    panel.resize(view.panelWidth, panel.height());
    // The panel's width is set first because the player's width may be derived from it. Then come
    // the heights: the player ends 8 taller than the panel, so 89 + 8 = 97 in full view and 39 + 8
    // = 47 in compact view.
    player.resize(view.playerWidth != 0 ? view.playerWidth : panel.width() + 4, player.height());
    panel.resize(panel.width(), view.panelHeight);
    player.resize(player.width(), panel.height() + 8);
}

} // namespace

void TForm1::MakeFull() {
    for (TFormOneSound* player : Players) applyView(*player, fullView);
    // This runs after every player has been resized, so it sees the new sizes; Squeezed then
    // records that the full view is in place.
    FormResize();
    Squeezed = false;
}

void TForm1::MakeShort() {
    for (TFormOneSound* player : Players) applyView(*player, compactView);
    FormResize();
    Squeezed = true;
}

void TForm1::ViewNormalClick() {
    MakeFull();
    // Both items are set, so only the chosen view's item stays checked.
    ViewNormal->setChecked(true);
    ViewCompact->setChecked(false);
}

void TForm1::ViewCompactClick() {
    MakeShort();
    ViewNormal->setChecked(false);
    ViewCompact->setChecked(true);
}
