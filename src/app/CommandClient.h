#pragma once

#include "app/Commands.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace pegwillow {

// The side of `pegwillow <command>` that talks to the running instance over the session bus.
namespace CommandClient {

// Runs the command and returns the exit status: 0 done, 1 refused or failed (one sentence on `err`).
int run(const Command& command, std::FILE* out, std::FILE* err);
// Asks a running instance to lower its line; false when none answers.
bool show();

// The image for `hang -`, read from `fd` to its end: at most the image limit in bytes, all of it within
// `timeoutMs`, and an image by its content. Either the data or why it cannot be hung, in one sentence.
struct Input {
    QByteArray data;
    QString error;
};
Input readImage(int fd, int timeoutMs);

} // namespace CommandClient

} // namespace pegwillow
