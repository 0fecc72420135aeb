#pragma once
// The program's one font and widget style, the same on every desktop. The window layouts
// are fixed in pixels for a sans-serif font 11 pixels high whose texts were measured to
// fit them; the desktop's font, its size in points (which grows with the screen's DPI),
// its hinting and its widget style would each move texts into their neighbours.

#include <QFont>

class QWidget;

namespace rondelia::platform {

// The character height of the layouts' ordinary texts, in pixels.
inline constexpr int kTextPixels = 11;

// Liberation Sans: its advances are those of the fonts the layouts were measured in
// (within a pixel on every text), it covers Cyrillic, and Debian ships it in
// fonts-liberation. Metric-compatible stand-ins follow it, should it be missing.
QStringList fontFamilies();

// The font for a text of `pixels` character height.
QFont programFont(int pixels = kTextPixels, bool bold = false);

// A widget's text at another character height or weight, in the program's family.
void setCharacterHeight(QWidget& widget, int pixels, bool bold); // [gui]

// The width a widget's text may take from the widget's left edge: up to a gap of
// kNeighbourGap before the nearest shown sibling to its right that shares some of its
// rows, else up to its parent's right edge.
inline constexpr int kNeighbourGap = 2;
int roomBeside(const QWidget& widget);

// Sets the application's font and style; call once the application object exists and
// before any window is made.
void applyProgramLook(); // [gui]

} // namespace rondelia::platform
