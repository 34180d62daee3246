#include "Shell.h"

#include <QDesktopServices>
#include <QUrl>

void QtShell::openWebPage(const QString& address) {
    QDesktopServices::openUrl(QUrl(address));
}

void QtShell::openFolder(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
