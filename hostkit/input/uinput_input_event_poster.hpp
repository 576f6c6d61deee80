#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "hostkit/input/injected_input_sources.hpp"
#include "hostkit/input/input_event_poster.hpp"

namespace quorvel {

// Posts through virtual input devices of the kernel's uinput, which every
// display server reads like hardware (Wayland compositors included): an
// absolute pointer spanning the whole desktop, as a virtual machine's tablet,
// the three buttons, both wheels with their high-resolution counterparts (120
// per notch), and the keys of HIDKeyTranslator; beside it a relative pointer,
// as a mouse, that a receiver's trackpad motion goes through, so it moves the
// pointer from wherever it really is. The absolute axes have a fixed range
// that the server spreads over its whole desktop: a move is scaled by the
// desktop as setArea() last described it, so it keeps landing where meant as
// displays come and go. It declares no EV_REP, so the kernel never repeats a
// held key: receivers send their own repeats. No server is asked anything:
// the pointer is where the last absolute move put it (unknown after relative
// motion), and the modifiers held are the modifier keys it holds itself. Each
// event is one write of its input_event records and a SYN_REPORT. One caller
// at a time (the injection queue); a lock keeps the descriptors safe from
// others.
class UinputInputEventPoster final : public InputEventPoster {
public:
    static constexpr std::string_view deviceName = "Quorvel remote input";
    static constexpr std::string_view relativeDeviceName = "Quorvel remote trackpad";
    // The absolute axes' last value.
    static constexpr std::int32_t absoluteRange = 65535;
    static constexpr std::string_view defaultPath = "/dev/uinput";

    // The desktop in pixels that the absolute axes span, and where the main
    // display's top-left corner lies in it.
    struct Area {
        std::int32_t width = 1;
        std::int32_t height = 1;
        std::int32_t primaryX = 0;
        std::int32_t primaryY = 0;
        bool operator==(const Area&) const = default;
    };

    // Creates the device at `path`, naming it in the injected sources; the
    // error of the first step that failed otherwise.
    static std::variant<std::shared_ptr<UinputInputEventPoster>, std::error_code> open(
        Area area, std::shared_ptr<InjectedInputSources> injectedSources,
        const std::string& path = std::string(defaultPath));
    // Whether this process may create devices there.
    static bool isWritable(const std::string& path = std::string(defaultPath));

    // Writes to descriptors already set up (in tests, ends of pipes); takes
    // them over and closes them. `ownsDevice` destroys the devices first.
    // Without a relative descriptor, relative motion is the injector's.
    UinputInputEventPoster(int descriptor, Area area, bool ownsDevice, int relativeDescriptor = -1);
    ~UinputInputEventPoster() override;
    UinputInputEventPoster(const UinputInputEventPoster&) = delete;
    UinputInputEventPoster& operator=(const UinputInputEventPoster&) = delete;

    bool isUsable() override;
    std::optional<GlobalPoint> pointerLocation() override;
    bool movePointer(GlobalPoint point) override;
    bool postsRelativeMotion() const override { return relativeDescriptor_ >= 0; }
    bool movePointerBy(GlobalPoint expected, double deltaX, double deltaY) override;
    bool postButton(PointerButton button, bool isDown) override;
    bool postScroll(std::int32_t verticalNotches, std::int32_t horizontalNotches) override;
    bool canPostKey(std::uint16_t evdevCode) override;
    bool postKey(std::uint16_t evdevCode, bool isDown) override;
    InputModifierState modifierState() override;

    // The desktop changed (a display came or went); moves keep to it.
    void setArea(Area area);
    // Every key code the device declares.
    static const std::set<std::uint16_t>& declaredKeys();

private:
    struct Record {
        std::uint16_t type;
        std::uint16_t code;
        std::int32_t value;
    };
    // Under mutex_, adds SYN_REPORT.
    bool write(std::initializer_list<Record> records) { return write(descriptor_, records); }
    bool write(int descriptor, std::initializer_list<Record> records);

    std::mutex mutex_;
    int descriptor_;
    const int relativeDescriptor_;
    Area area_;
    // What relative motion left below a whole pixel.
    double remainderX_ = 0, remainderY_ = 0;
    const bool ownsDevice_;
    bool failed_ = false;
    std::optional<GlobalPoint> pointer_;
    std::set<std::uint16_t> heldKeys_;
    bool capsLockLocked_ = false;
};

}  // namespace quorvel
