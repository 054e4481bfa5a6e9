#include "platform/FileSnapshot.h"

#include <sys/stat.h>

namespace pegwillow {

FileSnapshot FileSnapshot::of(const struct stat& info) {
    return {std::int32_t(info.st_dev),          std::uint64_t(info.st_ino),
            std::int64_t(info.st_size),         std::int64_t(info.st_mtim.tv_sec),
            std::int64_t(info.st_mtim.tv_nsec), std::int64_t(info.st_ctim.tv_sec),
            std::int64_t(info.st_ctim.tv_nsec)};
}

} // namespace pegwillow
