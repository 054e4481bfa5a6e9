#pragma once

#include "media/DecodePool.h"
#include "support/ManualClock.h"

namespace pegwillow::testing {

// Lets every picture being decoded arrive: waits for the decode pool, then runs what it handed back.
inline void settleDecodes(ManualClock& clock) {
    DecodePool::shared().drain();
    clock.runPending();
}

} // namespace pegwillow::testing
