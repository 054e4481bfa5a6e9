#pragma once

#include "platform/ImageCopyOutcome.h"

#include <QString>

#include <optional>

namespace pegwillow {

namespace ImageCopy {

inline const QString stagingPrefix = QStringLiteral(".pegwillow-export-");
inline const QString backupPrefix = QStringLiteral(".pegwillow-backup-");

// Checks a proposed copy and returns the destination's current snapshot (nothing for a new file).
std::optional<ExportFileSnapshot> validate(const QString& source, const QString& destination);

// Copies source to destination, durably, never overwriting anything but the confirmed file. confirmed is
// the destination's snapshot as the user accepted it, nothing for a new name. Blocking: not on the main
// thread.
ImageCopyResult copy(const QString& source, const QString& destination,
                     const std::optional<ExportFileSnapshot>& confirmed);

} // namespace ImageCopy

} // namespace pegwillow
