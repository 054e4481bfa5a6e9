#include "FuzzFile.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdlib>

namespace pegwillow::fuzzing {

void startApplication(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program chooses in main.cpp.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Lives as long as the process: libFuzzer never returns from its loop.
    new QGuiApplication(*argc, *argv);
}

QString writeInput(const std::uint8_t* data, std::size_t size, const QString& name) {
    static QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        std::abort(); // no input reaches the reader: a broken run, not a finding
    return path;
}

} // namespace pegwillow::fuzzing
