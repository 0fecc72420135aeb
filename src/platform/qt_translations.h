#pragma once

class QCoreApplication;
class QString;

// The program speaks Russian, and so must Qt's own windows and texts: the file dialogs
// ("Папка:", "Имя файла:"), the standard buttons of message boxes, the context menus of
// edit boxes.
namespace rondelia::platform {

// Installs Qt's Russian translations (qtbase_ru.qm from Qt's translations folder, Debian
// package qt6-translations-l10n) into the application, whatever the desktop's language.
// Call it before any window is shown. Returns false, leaving Qt's texts in English, when
// the file is missing or unreadable. [gui]
bool installQtTranslations(QCoreApplication& application);

// Where installQtTranslations looks for the file.
QString qtTranslationsFile();

} // namespace rondelia::platform
