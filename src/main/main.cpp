#include "error_report.h"
#include "mainformsound.h"

int main(int argc, char** argv) {
    rondelia::platform::RondeliaApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Rondelia"));
    QApplication::setApplicationDisplayName(QStringLiteral("Rondelia"));
    TForm1 window; // runs the start-up; Form1 points at it from its first moment
    window.show();
    return QApplication::exec();
}
