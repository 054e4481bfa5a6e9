#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace pegwillow::fuzzing {

// The application object the readers expect (image plugins, fonts), on the offscreen platform. Call
// once, from LLVMFuzzerInitialize.
void startApplication(int* argc, char*** argv);

// The input written to a file of this name in a private folder, for readers that take a path. The same
// file is rewritten at each call.
QString writeInput(const std::uint8_t* data, std::size_t size, const QString& name);

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace pegwillow::fuzzing
