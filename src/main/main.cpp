#include "error_report.h"
#include "look.h"
#include "mainformsound.h"
#include "qt_translations.h"

int main(int argc, char** argv) {
    rondelia::platform::RondeliaApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Rondelia"));
    rondelia::platform::applyProgramLook();
    // Before the first window: the start-up's own message boxes come from Qt too. Without
    // the file Qt's texts stay in English and the program works all the same.
    if (!rondelia::platform::installQtTranslations(application))
        qWarning("Qt's Russian translations (%s, package qt6-translations-l10n) are missing: "
                 "file dialogs and standard buttons will be in English",
                 qUtf8Printable(rondelia::platform::qtTranslationsFile()));
    // No display name: Qt would add it to every window title (" — Rondelia"), and the
    // main window's caption carries the SOLO mode exactly as the operator reads it.
    TForm1 window; // runs the start-up; Form1 points at it from its first moment
    window.show();
    return QApplication::exec();
}
