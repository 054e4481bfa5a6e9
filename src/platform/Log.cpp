#include "platform/Log.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace pegwillow::Log {

namespace {
std::mutex mutex;
Sink sink;
} // namespace

void write(Level level, const QString& message) {
    std::lock_guard lock(mutex);
    if (sink) {
        sink(level, message);
        return;
    }
    const char* name = level == Level::Error ? "error" : level == Level::Info ? "info" : "default";
    const QByteArray text = message.toUtf8();
    std::fprintf(stderr, "pegwillow[line] %s: %s\n", name, text.constData());
    std::fflush(stderr);
    static const bool opened = [] {
        openlog("pegwillow", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    syslog(level == Level::Error  ? LOG_ERR
           : level == Level::Info ? LOG_INFO
                                  : LOG_NOTICE,
           "[line] %s", text.constData());
}

void setSink(Sink s) {
    std::lock_guard lock(mutex);
    sink = std::move(s);
}

} // namespace pegwillow::Log
