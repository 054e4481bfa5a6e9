#pragma once

#include <QString>

#include <functional>

namespace pegwillow {

// The program's one log channel: stderr and syslog, as "pegwillow[line] <level>: <message>".
namespace Log {

enum class Level { Default, Info, Error };

void write(Level level, const QString& message);
inline void notice(const QString& message) {
    write(Level::Default, message);
}
// What happened to a user's file and why, for a user who wonders (a capture hung or not hung).
inline void info(const QString& message) {
    write(Level::Info, message);
}
inline void error(const QString& message) {
    write(Level::Error, message);
}

using Sink = std::function<void(Level, const QString&)>;
// Replaces the output (tests); an empty sink restores stderr and syslog.
void setSink(Sink sink);

} // namespace Log

} // namespace pegwillow
