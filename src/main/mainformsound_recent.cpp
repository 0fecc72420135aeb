// The session commands of the File menu and the list of recent sessions.
#include "mainformsound.h"

#include "file_dialog.h"
#include "paths.h"

#include <QMessageBox>

namespace {

// Each session command gets a path from a file dialog, loads or writes that session with IniRead
// or IniWrite, then passes the path to NewFileInRecent, which puts it first in RecentFiles and
// refreshes the menu items.
const QString sessionFilter = QStringLiteral("Файлы программ (*.wpg)|*.WPG");

QString chosenFile(QFileDialog& dialog) {
    rondelia::platform::setFilter(dialog, sessionFilter);
    // A cancelled dialog gives an empty path, which every caller treats as "do nothing".
    if (rondelia::platform::execFileDialog(dialog) != QDialog::Accepted) return {};
    return dialog.selectedFiles().value(0);
}

} // namespace

void TForm1::NewFileInRecent(const QString& path) {
    // Each entry is shifted one slot down, stopping where the earlier copy of path was, so no path
    // appears twice. Example: [A, B, C] with B gives [B, A, C]; with D the last entry drops off,
    // giving [D, A, B].
    QString carry = path;
    for (QString& entry : RecentFiles) {
        QString old = std::exchange(entry, carry);
        if (old == path) break;
        carry = std::move(old);
    }
    // Empty entries hide their items.
    for (std::size_t k = 0; k < RecentFiles.size(); ++k) {
        const bool used = !RecentFiles[k].isEmpty();
        RecentItems[k]->setVisible(used);
        RecentItems[k]->setText(used ? recentCaptionOf(RecentFiles[k]) : QString());
    }
}

void TForm1::LoadClick() {
    const QString path = chosenFile(*openDialog());
    if (path.isEmpty()) return;
    IniRead(path);
    NewFileInRecent(path);
}

void TForm1::SaveClick() {
    const QString path = chosenFile(*saveDialog());
    if (path.isEmpty()) return;
    if (rondelia::platform::isExistingFile(path)) {
        QMessageBox question(QMessageBox::Warning, QStringLiteral("Предупреждение"),
                             QStringLiteral("Файл существует, перезаписать?"),
                             QMessageBox::Yes | QMessageBox::No, this);
        question.setDefaultButton(QMessageBox::Yes);
        question.setEscapeButton(QMessageBox::No);
        if (question.exec() != QMessageBox::Yes) return;
    }
    IniWrite(path);
    NewFileInRecent(path);
}

void TForm1::OnRecentFileClick(QObject* Sender) {
    const auto* item = dynamic_cast<const rondelia::platform::TMenuItem*>(Sender);
    // Tags run from 1, so Tag k reads entry k - 1.
    if (item == nullptr || item->Tag < 1 || item->Tag > RecentMax) return;
    const QString path = RecentFiles[std::size_t(item->Tag - 1)]; // a copy: the list moves
    IniRead(path);
    NewFileInRecent(path);
}
