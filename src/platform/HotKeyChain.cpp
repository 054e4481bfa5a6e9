#include "platform/HotKeyChain.h"

namespace pegwillow {

HotKeyChain::HotKeyChain(std::vector<HotKeyService*> services)
    : services_(std::move(services)) {
    for (std::size_t i = 0; i < services_.size(); ++i) {
        services_[i]->onPressed = [this] {
            if (onPressed)
                onPressed();
        };
        services_[i]->onFailed = [this, i](Registration inner, Refusal why) { failed(i, inner, why); };
    }
}

HotKeyChain::~HotKeyChain() {
    for (HotKeyService* service : services_) {
        service->onPressed = nullptr;
        service->onFailed = nullptr;
    }
}

bool HotKeyChain::place(Held& held, std::size_t from) {
    for (std::size_t i = from; i < services_.size(); ++i)
        if (const auto inner = services_[i]->registerHotKey(held.keyCode, held.modifiers)) {
            held.service = i;
            held.inner = *inner;
            return true;
        } else {
            refusal_ = services_[i]->lastRefusal();
        }
    return false;
}

std::optional<HotKeyService::Registration> HotKeyChain::registerHotKey(int keyCode,
                                                                       std::uint32_t carbonModifiers) {
    Held held{keyCode, carbonModifiers, 0, 0};
    if (!place(held, 0))
        return std::nullopt;
    const Registration registration = next_++;
    held_.emplace(registration, held);
    return registration;
}

void HotKeyChain::unregisterHotKey(Registration registration) {
    const auto it = held_.find(registration);
    if (it == held_.end())
        return;
    services_[it->second.service]->unregisterHotKey(it->second.inner);
    held_.erase(it);
}

std::optional<std::uint32_t> HotKeyChain::unmodifiedKeysym(std::uint32_t nativeScanCode) {
    return services_.back()->unmodifiedKeysym(nativeScanCode);
}

void HotKeyChain::failed(std::size_t service, Registration inner, Refusal why) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        Held& held = it->second;
        if (held.service != service || held.inner != inner)
            continue;
        if (place(held, service + 1))
            return;
        // The last refusal is the answer: the next services' at once, or this one's.
        const Registration registration = it->first;
        held_.erase(it);
        if (onFailed)
            onFailed(registration, services_.size() == service + 1 ? why : refusal_);
        return;
    }
}

} // namespace pegwillow
