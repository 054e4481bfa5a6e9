#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace pegwillow {

// Desktop-wide hot keys: a key with modifiers that reaches this program whichever window has the focus.
// Keys are named by the stored key codes (macOS virtual key codes, see KeyCodes) and modifiers by the
// classic hot-key mask (Command 256, Shift 512, Option 2048, Control 4096).
class HotKeyService {
public:
    using Registration = std::uint32_t;

    static constexpr std::uint32_t commandMask = 256;
    static constexpr std::uint32_t shiftMask = 512;
    static constexpr std::uint32_t optionMask = 2048;
    static constexpr std::uint32_t controlMask = 4096;

    // Why a combination does not work.
    enum class Refusal {
        heldElsewhere, // another program has it
        refused,       // the desktop said no (or cannot take this key)
        noAnswer,      // the desktop's shortcut service did not answer in time
        gone,          // the desktop's shortcut service left the session bus
    };

    virtual ~HotKeyService() = default;

    // Nothing when the combination is refused: another program holds it, the key has no place on this
    // keyboard, or there is no window system to ask. lastRefusal() then says why.
    virtual std::optional<Registration> registerHotKey(int keyCode, std::uint32_t carbonModifiers) = 0;
    virtual void unregisterHotKey(Registration registration) = 0;

    // The keysym a key types without modifiers, from the key's native scan code; nothing when unknown.
    virtual std::optional<std::uint32_t> unmodifiedKeysym(std::uint32_t nativeScanCode) = 0;

    // Runs on the main thread at every press of any registered hot key; it is not told which one.
    std::function<void()> onPressed;
    // A registration that was granted stopped working: services that answer later (the desktop portal)
    // refuse after the fact, and a service can leave the bus.
    std::function<void(Registration, Refusal)> onFailed;

    Refusal lastRefusal() const { return refusal_; }

    static HotKeyService& shared();
    static void setShared(HotKeyService* service); // nullptr: the real one

protected:
    Refusal refusal_ = Refusal::heldElsewhere;
};

// The one table between the stored key codes and X keysyms.
namespace KeyCodes {

inline constexpr int escape = 53;
inline constexpr int deleteKey = 51;
inline constexpr int forwardDelete = 117;

std::optional<std::uint32_t> keysymFor(int keyCode);
// Also accepts the upper-case letters and the keypad's keysyms with NumLock off.
std::optional<int> keyCodeFor(std::uint32_t keysym);
// What the key types without modifiers ("t", " ", "\r"; the function keys as private-use characters,
// the way the stored shortcuts have always named them); empty for an unknown code.
QString charactersFor(int keyCode);
// The key's name where desktops name shortcuts in text ("t", "7", "space"): letters, digits and Space;
// empty for any other key.
QString textNameFor(int keyCode);
// Shift, Control, Alt, Super, the locks and the like: keys that are only ever held with another.
bool isModifierKey(std::uint32_t keysym);

} // namespace KeyCodes

} // namespace pegwillow
