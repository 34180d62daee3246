#include "SettingsStore.h"

#include "RuntimeError.h"
#include "files/OpenFiles.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString Application = QStringLiteral("Quillmere");
const QString Section = QStringLiteral("Veltrano");
}  // namespace

QString SettingsStore::defaultFilePath() {
    // Where QSettings puts a user's INI file, worked out without opening anything: QSettings
    // would read the file to learn its name, and a FIFO there would hang the start.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           Application + QStringLiteral(".ini");
}

SettingsStore::SettingsStore(QString filePath) : filePath_(std::move(filePath)) {}

std::unique_ptr<QSettings> SettingsStore::open() const {
    // A fresh view of the file for each access: it sees what another start of the program
    // wrote, and its status tells of this access alone (QSettings keeps the first error
    // it ever met). Lines it cannot parse read as missing; the next save rewrites them.
    return std::make_unique<QSettings>(filePath_, QSettings::IniFormat);
}

bool SettingsStore::isUsableFile() const {
    // A FIFO or a device there would block or act when opened: only a regular file (or
    // none yet) is read and written.
    const EntryKind kind = KindOf(QFile::encodeName(filePath_).constData());
    return kind == EntryKind::Missing || kind == EntryKind::RegularFile;
}

QString SettingsStore::storedKeyName(QSettings& settings, const QString& key) {
    settings.beginGroup(Section);
    const QStringList keys = settings.childKeys();
    settings.endGroup();
    for (const QString& stored : keys)
        if (stored.compare(key, Qt::CaseInsensitive) == 0) return stored;
    return {};
}

QString SettingsStore::get(const QString& key, const QString& defaultText) const {
    return find(key).value_or(defaultText);
}

void SettingsStore::save(const QString& key, const QString& text) {
    if (!isUsableFile()) throw RuntimeError(ErrorNumber::PermissionDenied);
    const auto settings = open();
    const QString stored = storedKeyName(*settings, key);
    const QString name = Section + u'/' + (stored.isEmpty() ? key : stored);
    // The window saves what it has just read as it starts; a file that already says so is
    // left as it is, not rewritten and flushed once more. One that could not be parsed
    // whole is rewritten, which mends it.
    if (!stored.isEmpty() && settings->status() == QSettings::NoError &&
        settings->value(name).toString() == text)
        return;
    settings->setValue(name, text);
    settings->sync();
    // A format error is the reading's (the file is rewritten whole); only a failed write
    // is this save's failure.
    if (settings->status() == QSettings::AccessError)
        throw RuntimeError(ErrorNumber::PermissionDenied);
}

bool SettingsStore::toBool(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
    if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    return toNumber(trimmed) != 0;
}

double SettingsStore::toNumber(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok) throw RuntimeError(ErrorNumber::TypeMismatch);
    return value;
}

std::optional<QString> SettingsStore::find(const QString& key) const {
    if (!isUsableFile()) return std::nullopt;  // read as a file that cannot be parsed
    const auto settings = open();
    const QString stored = storedKeyName(*settings, key);
    if (stored.isEmpty()) return std::nullopt;
    return settings->value(Section + u'/' + stored).toString();
}

bool SettingsStore::getBool(const QString& key, bool defaultValue) const {
    const std::optional<QString> text = find(key);
    return text ? toBool(*text) : defaultValue;
}

void SettingsStore::saveBool(const QString& key, bool value) {
    save(key, value ? QStringLiteral("True") : QStringLiteral("False"));
}
