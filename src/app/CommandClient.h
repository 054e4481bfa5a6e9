#pragma once

#include "app/Commands.h"

#include <cstdio>

namespace pegwillow {

// The side of `pegwillow <command>` that talks to the running instance over the session bus.
namespace CommandClient {

// Runs the command and returns the exit status: 0 done, 1 refused or failed (one sentence on `err`).
int run(const Command& command, std::FILE* out, std::FILE* err);
// Asks a running instance to lower its line; false when none answers.
bool show();

} // namespace CommandClient

} // namespace pegwillow
