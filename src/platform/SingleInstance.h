#pragma once

#include <QString>

#include <memory>

namespace pegwillow {

// The session's one running instance. On a session bus the well-known name is the claim; without one, an
// flock on a file in the runtime folder, which the kernel drops with the process, so a killed instance
// never leaves a stale claim behind.
class SingleInstance {
public:
    static inline const QString serviceName = QStringLiteral("app.pegwillow");

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Null when another instance holds the claim.
    static std::unique_ptr<SingleInstance> claim();
    // The lock alone, at `path`; its folder is created (0700) when missing.
    static std::unique_ptr<SingleInstance> claimLock(const QString& path);
    // $XDG_RUNTIME_DIR/pegwillow.lock; without a runtime folder, one in the settings folder, so that each
    // user and each private settings world has its own.
    static QString lockPath();

    bool onBus() const { return onBus_; }

private:
    SingleInstance() = default;
    int fd_ = -1;
    bool onBus_ = false;
};

} // namespace pegwillow
