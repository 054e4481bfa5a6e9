#pragma once

#include "platform/Sounds.h"

#include <QString>

#include <utility>
#include <vector>

namespace pegwillow::testing {

// Records the sounds played while it lives.
class FakeSounds final : public Sounds {
public:
    FakeSounds() { Sounds::setShared(this); }
    ~FakeSounds() override { Sounds::setShared(nullptr); }
    bool play(const QString& name, double volume) override {
        played.emplace_back(name, volume);
        return true;
    }
    void beep() override { ++beeps; }
    std::vector<std::pair<QString, double>> played;
    int beeps = 0;
};

} // namespace pegwillow::testing
