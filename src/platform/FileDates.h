#pragma once

#include "platform/Time.h"

#include <QString>

#include <optional>

namespace pegwillow {

// A file's creation date: the birth time where the file system records one, else its modification time.
// Absent when the file cannot be examined. Links are not followed.
std::optional<Seconds> creationDate(const QString& path);
std::optional<Seconds> creationDateAt(int dirfd, const char* name);

} // namespace pegwillow
