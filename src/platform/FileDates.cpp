#include "platform/FileDates.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace pegwillow {

std::optional<Seconds> creationDateAt(int dirfd, const char* name) {
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return std::nullopt;
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    if (!(sx.stx_mask & (STATX_BTIME | STATX_MTIME)))
        return std::nullopt;
    return Seconds(t.tv_sec) + Seconds(t.tv_nsec) * 1e-9;
}

std::optional<Seconds> creationDate(const QString& path) {
    return creationDateAt(AT_FDCWD, QFile::encodeName(path).constData());
}

} // namespace pegwillow
