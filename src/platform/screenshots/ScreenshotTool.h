#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace pegwillow {

// One of the desktop's own screenshot or screen-recording tools, as far as the program needs it: where it
// saves now, and, for a tool with a setting for that, pointing it at another folder and back. Each tool is
// read and written in its own settings, and only its save-folder keys are ever changed.
class ScreenshotTool {
public:
    virtual ~ScreenshotTool() = default;

    // Stable name, used in the saved settings and the log ("spectacle").
    virtual QString id() const = 0;
    // As people know it ("Spectacle").
    virtual QString name() const = 0;
    virtual bool isInstalled() const = 0;

    // Where screenshots go now (absolute, standardized); absent for a tool that saves only where it is told.
    virtual std::optional<QString> screenshotFolder() const = 0;
    // Where recordings go now, for a tool that records.
    virtual std::optional<QString> recordingFolder() const { return std::nullopt; }
    // Files whose change may move the folders above; watched while the program runs.
    virtual QStringList settingsFiles() const { return {}; }

    // The save-folder keys as stored, raw: a key that is not set is missing from the object. Absent as a
    // whole when they cannot be changed safely now (no such setting, or a file that is missing, unreadable,
    // malformed, read-only or a link): inbox mode then leaves the tool alone.
    virtual std::optional<QJsonObject> saveSettings() const { return std::nullopt; }
    // Writes every save-folder key: the value `settings` holds, or no value (the tool's default) where it
    // holds none. False when any key could not be written.
    virtual bool writeSaveSettings(const QJsonObject& settings) const {
        Q_UNUSED(settings);
        return false;
    }
    // The raw values that make the tool save into `folder`.
    virtual QJsonObject saveSettingsFor(const QString& folder) const {
        Q_UNUSED(folder);
        return {};
    }
};

} // namespace pegwillow
