#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pegwillow {

// Extended attributes under the names the capture markers are known by; on Linux they live in the
// "user." namespace ("com.apple.metadata:kMDItemIsScreenCapture" is read as
// "user.com.apple.metadata:kMDItemIsScreenCapture"). Links are followed.
namespace ExtendedAttributes {

QByteArray linuxName(const QString& name);
bool has(const QString& path, const QString& name);
std::optional<QByteArray> read(const QString& path, const QString& name, qsizetype maxBytes = 1 << 20);

// Copies every "user." attribute of `from` onto the open file `toFd`, so that a file rewritten through a
// temporary copy keeps its markers. False when one could not be read or written.
bool copyUserAttributes(const QString& from, int toFd);

} // namespace ExtendedAttributes

} // namespace pegwillow
