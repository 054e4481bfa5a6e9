#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace pegwillow {

// A 64 KiB tmpfs: a real full disk for tests that write more than that. Mounting needs root; where it is not
// allowed, mounted() is false and the folder is an ordinary temporary one.
class TinyDisk {
public:
    // `size` as tmpfs takes it ("64k", "2m"): room for a database's files before it is full.
    explicit TinyDisk(const char* size = "64k")
        : mounted_(::mount("tmpfs", QFile::encodeName(folder_.path()).constData(), "tmpfs", 0,
                           (QByteArray("size=") + size).constData()) == 0) {}
    ~TinyDisk() {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;

    QString path() const { return folder_.path(); }
    bool mounted() const { return mounted_; }

    // Fills what is left of the disk with one file (under `folder`, on this disk); its path.
    static QString fill(const QString& folder) {
        const QString filler = folder + "/filler";
        const int fd =
            ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const QByteArray block(4096, 'x');
        while (fd >= 0 && ::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
        return filler;
    }

private:
    QTemporaryDir folder_;
    bool mounted_;
};

} // namespace pegwillow
