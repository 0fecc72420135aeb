#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace rondelia::platform {

QString qtTranslationsFile() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ru.qm");
}

bool installQtTranslations(QCoreApplication& application) {
    // Owned by the application, which must outlive every text it translates.
    auto* translator = new QTranslator(&application);
    if (!translator->load(qtTranslationsFile()) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

} // namespace rondelia::platform
