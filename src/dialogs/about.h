#pragma once

#include "tagged_widgets.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TFormAbout;
}

// The program's name and version. It closes on a click of the primary mouse button on its
// own surface and on any key that reaches it, whichever control has the focus. GUI thread
// only.
class TFormAbout : public QDialog {
public:
    explicit TFormAbout(QWidget* owner);
    ~TFormAbout() override;
    TFormAbout(const TFormAbout&) = delete;
    TFormAbout& operator=(const TFormAbout&) = delete;

    rondelia::platform::TLabel* Label1;   // for whom the program was written
    rondelia::platform::TLabel* Label3;   // by whom
    rondelia::platform::TLabel* Label4;   // how to reach its authors
    rondelia::platform::TLabel* Label2;   // the version
    rondelia::platform::TButton* BitBtn1; // OK

    void FormClick();
    void FormKeyDown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::TFormAbout> m_ui;
    bool m_pressedOnSurface = false;
};
