#pragma once

#include "tagged_widgets.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TFormKeyRequest;
}

// Asks the operator for one hotkey. It has no control that takes the focus: the window
// itself receives every key. Label2 (hidden) holds the result: caption and code, empty
// and 0 for no key. GUI thread only.
class TFormKeyRequest : public QDialog {
public:
    explicit TFormKeyRequest(QWidget* owner);
    ~TFormKeyRequest() override;
    TFormKeyRequest(const TFormKeyRequest&) = delete;
    TFormKeyRequest& operator=(const TFormKeyRequest&) = delete;

    rondelia::platform::TLabel* Label1;
    rondelia::platform::TLabel* Label2; // the result: caption, and its Tag the key code
    rondelia::platform::TLabel* Label3;
    rondelia::platform::TLabel* Label4;
    rondelia::platform::TLabel* Label5;
    rondelia::platform::TLabel* Label6;

    // Every key pressed while the request is open, as a virtual-key code.
    void FormKeyDown(int Key);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TFormKeyRequest> m_ui;
};
