#pragma once

#include "platform/screenshots/ScreenshotTool.h"
#include "platform/screenshots/SettingsFile.h"

#include <QList>

namespace pegwillow {

// A tool whose save folder is one key of a text settings file under $XDG_CONFIG_HOME (plus, for some, keys
// that go with it). Reading never changes the file; writing changes those keys only.
class SettingsFileTool : public ScreenshotTool {
public:
    struct Key {
        QString group;
        QString key;
        // JSON name of the key in the saved settings.
        QString entry() const { return group.isEmpty() ? key : group + '/' + key; }
    };

    QString id() const override { return id_; }
    QString name() const override { return name_; }
    bool isInstalled() const override;
    std::optional<QString> screenshotFolder() const override;
    QStringList settingsFiles() const override { return {path()}; }
    std::optional<QJsonObject> saveSettings() const override;
    bool writeSaveSettings(const QJsonObject& settings) const override;
    QJsonObject saveSettingsFor(const QString& folder) const override;

    QString path() const;

protected:
    SettingsFileTool(QString id, QString name, QStringList executables, QString relativePath,
                     SettingsFile::Dialect dialect, QList<Key> keys);

    // The folder a stored value names; absent when it names none (empty, not a local folder).
    virtual std::optional<QString> folderFrom(const QString& value) const = 0;
    // The stored value of the folder key that names `folder`.
    virtual QString valueFor(const QString& folder) const = 0;
    // The raw values of the keys after the first that go with pointing the tool at a folder.
    virtual QJsonObject companionValues() const { return {}; }
    // Where the tool saves when its file does not say.
    virtual QString defaultFolder() const = 0;

    // Shared value forms: a file URI (as QUrl or GFile write it) or a plain path.
    static std::optional<QString> folderFromUriOrPath(const QString& value);
    static QString prettyUri(const QString& folder);  // spaces and letters as they are
    static QString encodedUri(const QString& folder); // every reserved byte percent-encoded

private:
    SettingsFile file() const { return SettingsFile(path(), dialect_); }

    QString id_;
    QString name_;
    QStringList executables_;
    QString relativePath_;
    SettingsFile::Dialect dialect_;
    QList<Key> keys_; // the folder key first
};

} // namespace pegwillow
