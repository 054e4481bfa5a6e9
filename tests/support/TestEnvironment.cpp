#include "support/TestEnvironment.h"

#include "platform/Defaults.h"
#include "platform/screenshots/ScreenshotTools.h"

#include <QDir>

namespace pegwillow::testing {

TestEnvironment::TestEnvironment() {
    QDir().mkpath(desktop());
    setEnv("HOME", home());
    setEnv("XDG_CONFIG_HOME", dir_.path() + "/config");
    setEnv("XDG_DATA_HOME", dir_.path() + "/data");
    Defaults::setStandard(nullptr);
    // The machine's own screenshot tools and desktop must not decide what a test sees.
    ScreenshotTools::setInstalled(QStringList());
    setEnv("XDG_CURRENT_DESKTOP", QString());
    setEnv("XDG_SESSION_TYPE", QString());
    setEnv("WAYLAND_DISPLAY", QString());
}

TestEnvironment::~TestEnvironment() {
    ScreenshotTools::setInstalled(std::nullopt);
    for (const auto& [name, value] : saved_) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
    Defaults::setStandard(nullptr);
}

void TestEnvironment::installTools(const QStringList& ids) const {
    ScreenshotTools::setInstalled(ids);
}

QString TestEnvironment::inbox() const {
    return dir_.path() + "/data/Pegwillow/Screenshots";
}

QString TestEnvironment::makeFolder(const QString& relative) const {
    const QString path = dir_.path() + "/" + relative;
    QDir().mkpath(path);
    return path;
}

void TestEnvironment::setEnv(const char* name, const QString& value) {
    if (!saved_.count(name))
        saved_[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    qputenv(name, value.toLocal8Bit());
}

} // namespace pegwillow::testing
