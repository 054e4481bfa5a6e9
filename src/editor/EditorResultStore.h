#pragma once

#include "platform/ImageCopyOutcome.h"

#include <QByteArray>
#include <QString>

#include <variant>

namespace pegwillow {

// Where the editor's Done stores its image, and the safe write of it: always a new file in the inbox folder,
// written through a private temporary folder, decoded once as a test and given its name by a rename that
// never replaces anything.
namespace EditorResultStore {

inline const QString separator = QStringLiteral("-编辑-");
inline const QString extension = QStringLiteral(".png");
inline const QString fallbackName = QStringLiteral("Image");
inline constexpr int maxBaseNameBytes = 120; // UTF-8
inline const QString temporaryPrefix = QStringLiteral(".editor-");
inline const QString temporaryFileName = QStringLiteral("result.png");

// The source's name without its extension, shortened by whole user-perceived characters to at most 120 UTF-8
// bytes; "Image" when nothing is left.
QString baseName(const QString& source);

// inbox folder / (base name + "-编辑-" + a fresh upper-case UUID + ".png").
QString destination(const QString& source);

// The stored file, or why not: the system's error (domain "POSIX") when the folder cannot be created or the
// file cannot be written, the verification error when the bytes do not decode or the name is taken (an
// existing file is never touched). Blocking: runs on the editor's queue.
using SaveResult = std::variant<ImageCopyResult, ImageCopyFailure>;
SaveResult save(const QByteArray& png, const QString& destination);

} // namespace EditorResultStore

} // namespace pegwillow
