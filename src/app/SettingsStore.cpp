/*
 * Keeps settings as text in one section of an INI file and turns them into truth values or numbers
 * on reading. Reads and saves alike find their key through storedKeyName, so a key matches
 * whatever its case. get syncs before it reads and save after it writes; a failed write or text of
 * the wrong type is raised as a RuntimeError.
 */
#include "SettingsStore.h"

#include "platform/RuntimeError.h"

#include <QSettings>

namespace {
const QString Application = QStringLiteral("Quillmere");
const QString Section = QStringLiteral("Veltrano");
}  // namespace

QString SettingsStore::defaultFilePath() {
    // The name is passed as the organization, with no application, so the file is Quillmere.ini
    // itself and not one in a subfolder.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, Application).fileName();
}

SettingsStore::SettingsStore(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::storedKeyName(const QString& key) const {
    settings_->beginGroup(Section);
    const QStringList keys = settings_->childKeys();
    settings_->endGroup();
    for (const QString& stored : keys)
        if (stored.compare(key, Qt::CaseInsensitive) == 0) return stored;
    return {};
}

QString SettingsStore::get(const QString& key, const QString& defaultText) const {
    settings_->sync();  // another start of the program may have written since
    const QString stored = storedKeyName(key);
    if (stored.isEmpty()) return defaultText;
    return settings_->value(Section + u'/' + stored).toString();
}

void SettingsStore::save(const QString& key, const QString& text) {
    const QString stored = storedKeyName(key);
    // Reuses the spelling in the file: saving "width" where "Width" is stored changes that entry
    // instead of adding a second.
    settings_->setValue(Section + u'/' + (stored.isEmpty() ? key : stored), text);
    settings_->sync();
    switch (settings_->status()) {
        case QSettings::NoError:
            return;
        case QSettings::AccessError:
            throw RuntimeError(ErrorNumber::PermissionDenied);
        case QSettings::FormatError:
            throw RuntimeError(ErrorNumber::PathFileAccessError);
    }
}

bool SettingsStore::toBool(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
    if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    // Other text must be a number: "0" is false, "-1" is true, and "yes" or empty text raises
    // TypeMismatch.
    return toNumber(trimmed) != 0;
}

double SettingsStore::toNumber(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok) throw RuntimeError(ErrorNumber::TypeMismatch);
    return value;
}

bool SettingsStore::getBool(const QString& key, bool defaultValue) const {
    const QString stored = storedKeyName(key);
    return stored.isEmpty() ? defaultValue : toBool(get(stored, {}));
}

double SettingsStore::getNumber(const QString& key, double defaultValue) const {
    const QString stored = storedKeyName(key);
    return stored.isEmpty() ? defaultValue : toNumber(get(stored, {}));
}

void SettingsStore::saveBool(const QString& key, bool value) {
    save(key, value ? QStringLiteral("True") : QStringLiteral("False"));
}
