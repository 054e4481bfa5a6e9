#pragma once

#include "platform/HotKeyService.h"

#include <map>
#include <vector>

namespace pegwillow {

// Hot keys through the first of several services that takes them, in order of preference (the desktop
// portal, KDE's service, an X grab). A service that refuses, at once or later, hands the combination to
// the next; when the last one refuses, so does the chain.
class HotKeyChain final : public HotKeyService {
public:
    // The services outlive the chain; the last one also names keys.
    explicit HotKeyChain(std::vector<HotKeyService*> services);
    ~HotKeyChain() override;

    std::optional<Registration> registerHotKey(int keyCode, std::uint32_t carbonModifiers) override;
    void unregisterHotKey(Registration registration) override;
    std::optional<std::uint32_t> unmodifiedKeysym(std::uint32_t nativeScanCode) override;

private:
    struct Held {
        int keyCode;
        std::uint32_t modifiers;
        std::size_t service; // index into services_
        Registration inner;
    };
    // From service `from` on; false when none takes it.
    bool place(Held& held, std::size_t from);
    void failed(std::size_t service, Registration inner, Refusal why);

    std::vector<HotKeyService*> services_;
    std::map<Registration, Held> held_;
    Registration next_ = 1;
};

} // namespace pegwillow
