#pragma once

#include "tagged_widgets.h"

#include <QDialog>
#include <QLineEdit>

#include <memory>

namespace Ui {
class TFormCrossfade;
}

// Asks for one fade time for every player; TForm1::CrossfadeAdjustingClick runs it and
// applies the result. GUI thread only.
class TFormCrossfade : public QDialog {
public:
    explicit TFormCrossfade(QWidget* owner);
    ~TFormCrossfade() override;
    TFormCrossfade(const TFormCrossfade&) = delete;
    TFormCrossfade& operator=(const TFormCrossfade&) = delete;

    rondelia::platform::TLabel* Label1;
    QLineEdit* Edit1;                     // the fade time in ms, as typed
    rondelia::platform::TButton* BitBtn1; // OK
    rondelia::platform::TButton* BitBtn2; // Cancel

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TFormCrossfade> m_ui;
};
