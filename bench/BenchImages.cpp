#include "BenchImages.h"

#include "platform/Defaults.h"

#include <QDir>

namespace pegwillow::bench {

void usePrivateWorld(const QString& root) {
    qputenv("HOME", (root + "/home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    QDir().mkpath(root + "/home/Desktop");
    Defaults::setStandard(nullptr);
    Defaults::standard().set("welcomed", true);
    Defaults::standard().set("soundOff", true);
}

} // namespace pegwillow::bench
