#pragma once

#include "platform/Log.h"

#include <QStringList>

namespace pegwillow::testing {

// Collects log lines while it lives.
class LogCapture {
public:
    LogCapture() {
        Log::setSink([this](Log::Level level, const QString& message) {
            lines << message;
            if (level == Log::Level::Error)
                errors << message;
            if (level == Log::Level::Info)
                infos << message;
        });
    }
    ~LogCapture() { Log::setSink({}); }
    bool contains(const QString& text) const {
        for (const QString& l : lines)
            if (l.contains(text))
                return true;
        return false;
    }
    QStringList lines;
    QStringList errors;
    QStringList infos;
};

} // namespace pegwillow::testing
