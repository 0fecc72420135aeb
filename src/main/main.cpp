#include "error_report.h"
#include "look.h"
#include "mainformsound.h"

int main(int argc, char** argv) {
    rondelia::platform::RondeliaApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Rondelia"));
    rondelia::platform::applyProgramLook();
    // No display name: Qt would add it to every window title (" — Rondelia"), and the
    // main window's caption carries the SOLO mode exactly as the operator reads it.
    TForm1 window; // runs the start-up; Form1 points at it from its first moment
    window.show();
    return QApplication::exec();
}
