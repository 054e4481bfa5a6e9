#pragma once

#include <utility>

namespace pegwillow::testing {

// A feature of the test's own in place of the process's one while it lives: it installs itself as the
// shared one and steps back when it goes, as the fakes of the platform services do.
template <class Feature> class Installed {
public:
    template <class... Args>
    explicit Installed(Args&&... args)
        : feature_(std::forward<Args>(args)...) {
        Feature::setShared(&feature_);
    }
    ~Installed() { Feature::setShared(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    Feature& operator*() { return feature_; }
    Feature* operator->() { return &feature_; }

private:
    Feature feature_;
};

} // namespace pegwillow::testing
