#pragma once

#include <cstdint>

struct stat;

namespace pegwillow {

// The identity and version of a file as lstat gives it, to the nanosecond: equal snapshots taken at two
// moments mean the same file, unchanged in between.
struct FileSnapshot {
    std::int32_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const FileSnapshot&) const = default;

    static FileSnapshot of(const struct stat& info);
};

} // namespace pegwillow
