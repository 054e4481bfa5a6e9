#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace pegwillow::testing {

// A private world for one test: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME point into a temporary folder,
// and the standard settings follow them. Everything is put back when it goes out of scope.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    QString root() const { return dir_.path(); }
    QString home() const { return dir_.path() + "/home"; }
    QString desktop() const { return home() + "/Desktop"; }
    QString inbox() const;
    // The desktop screenshot tools that count as installed (GNOME Shell always does); none at first.
    void installTools(const QStringList& ids) const;
    // Makes a folder under the root and returns its path.
    QString makeFolder(const QString& relative) const;

private:
    void setEnv(const char* name, const QString& value);
    QTemporaryDir dir_;
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

} // namespace pegwillow::testing
