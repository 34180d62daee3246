#pragma once

#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace SettingKey {
inline const QString Extension = QStringLiteral("Extension");
inline const QString LastFolder = QStringLiteral("LastFolder");
inline const QString LastFolderDot = QStringLiteral("LastFolderDot");
inline const QString Text1 = QStringLiteral("Text1");
inline const QString Option1 = QStringLiteral("Option1");
inline const QString Option2 = QStringLiteral("Option2");
inline const QString Snapshot = QStringLiteral("Snapshot");
inline const QString Encoders = QStringLiteral("Encoders");
inline const QString KeepDates = QStringLiteral("KeepDates");
inline const QString Quality = QStringLiteral("Quality");
inline const QString SkipExisting = QStringLiteral("SkipExisting");
inline const QString Profile = QStringLiteral("Profile");
inline const QString FailureLog = QStringLiteral("FailureLog");
inline const QString AfterConvert = QStringLiteral("AfterConvert");
inline const QString SplitFiles = QStringLiteral("SplitFiles");
inline const QString OutputName = QStringLiteral("OutputName");
inline const QString IfExists = QStringLiteral("IfExists");
inline const QString KeepFolders = QStringLiteral("KeepFolders");
inline const QString AfterEach = QStringLiteral("AfterEach");
}  // namespace SettingKey

// The per-user settings: text values under fixed keys of application "Quillmere",
// section "Veltrano", in an INI file. Keys are found without regard to case, every write
// reaches the file at once, and nothing is cached.
class SettingsStore {
public:
    // The file the program uses: Quillmere.ini in the user's configuration folder.
    static QString defaultFilePath();

    explicit SettingsStore(QString filePath);

    QString get(const QString& key, const QString& defaultText) const;
    // Raises a run-time error when the value cannot be written to the file.
    void save(const QString& key, const QString& text);

    // "True"/"False" in any case, or a number (0 is false); else raises Type mismatch.
    bool getBool(const QString& key, bool defaultValue) const;
    void saveBool(const QString& key, bool value);

    static bool toBool(const QString& text);
    static double toNumber(const QString& text);

private:
    bool isUsableFile() const;
    std::unique_ptr<QSettings> open() const;
    std::optional<QString> find(const QString& key) const;
    static QString storedKeyName(QSettings& settings, const QString& key);

    QString filePath_;
};
