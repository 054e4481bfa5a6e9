#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

namespace pegwillow {

// A 64 KiB tmpfs: a real full disk for tests that write more than that. Mounting needs root; where it is not
// allowed, mounted() is false and the folder is an ordinary temporary one.
class TinyDisk {
public:
    TinyDisk()
        : mounted_(::mount("tmpfs", QFile::encodeName(folder_.path()).constData(), "tmpfs", 0, "size=64k") ==
                   0) {}
    ~TinyDisk() {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;

    QString path() const { return folder_.path(); }
    bool mounted() const { return mounted_; }

private:
    QTemporaryDir folder_;
    bool mounted_;
};

} // namespace pegwillow
