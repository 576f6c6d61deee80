/*
 * Creates virtual input devices through uinput and posts events to them: a main device with keys,
 * buttons, wheels and an absolute pointer, and an optional mouse for relative motion. open()
 * declares all that a device can send before creating it, then hands the descriptors to the
 * poster, whose destructor removes the devices. The posting methods turn a request into records
 * that write() sends as one report. One mutex guards the area, held keys, last position, motion
 * remainders and failure flag that they share.
 */
#include "hostkit/input/uinput_input_event_poster.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/input/hid_key_translator.hpp"

namespace quorvel {

namespace {

// The high-resolution wheel axes count 120 units to a notch, so 2 notches go out as 2 on the plain
// axis and 240 on the fine one.
constexpr std::int32_t kHighResolutionPerNotch = 120;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::uint16_t buttonCode(PointerButton button) {
    switch (button) {
        case PointerButton::left:
            return BTN_LEFT;
        case PointerButton::right:
            return BTN_RIGHT;
        case PointerButton::middle:
            return BTN_MIDDLE;
    }
    // Reached only by a value outside the enumerators, which is treated as the left button.
    return BTN_LEFT;
}

}  // namespace

// Built once, on first use, from the translator's table. open() declares these codes and
// canPostKey() tests against the same set, because the kernel drops events for a code the device
// never declared.
const std::set<std::uint16_t>& UinputInputEventPoster::declaredKeys() {
    static const std::set<std::uint16_t> keys = [] {
        std::set<std::uint16_t> codes;
        for (const auto& [usage, code] : HIDKeyTranslator::table) codes.insert(code);
        return codes;
    }();
    return keys;
}

bool UinputInputEventPoster::isWritable(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

std::variant<std::shared_ptr<UinputInputEventPoster>, std::error_code> UinputInputEventPoster::open(
    Area area, std::shared_ptr<InjectedInputSources> injectedSources, const std::string& path) {
    // Nonblocking, so a write that cannot proceed returns EAGAIN instead of stalling the caller
    // under the lock; close-on-exec keeps a child process from holding the device open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return lastError();
    auto fail = [fd] {
        // The error is taken before the close, which may overwrite errno.
        const std::error_code error = lastError();
        ::close(fd);
        return error;
    };
    // Keys, buttons, both wheels and an absolute pointer; no EV_REP.
    for (int type : {EV_KEY, EV_REL, EV_ABS, EV_SYN}) {
        if (::ioctl(fd, UI_SET_EVBIT, type) < 0) return fail();
    }
    for (std::uint16_t code : declaredKeys()) {
        if (::ioctl(fd, UI_SET_KEYBIT, code) < 0) return fail();
    }
    for (int code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) {
        if (::ioctl(fd, UI_SET_KEYBIT, code) < 0) return fail();
    }
    for (int code : {REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES}) {
        if (::ioctl(fd, UI_SET_RELBIT, code) < 0) return fail();
    }
    // The pointer is a direct-input tablet, not a touchpad.
    if (::ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT) < 0) return fail();
    // Both axes run from 0 to the same maximum whatever the desktop's size, so a resize needs only
    // a new area for movePointer() to scale by, not a new device.
    for (int axis : {ABS_X, ABS_Y}) {
        uinput_abs_setup abs{};
        abs.code = static_cast<std::uint16_t>(axis);
        abs.absinfo.minimum = 0;
        abs.absinfo.maximum = absoluteRange;
        if (::ioctl(fd, UI_ABS_SETUP, &abs) < 0) return fail();
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1F9;
    setup.id.product = 0x0001;
    // The struct starts zeroed and the copy stops one byte short, so even a name that is cut off
    // stays terminated.
    std::strncpy(setup.name, deviceName.data(), UINPUT_MAX_NAME_SIZE - 1);
    // Creation comes last, as uinput takes no further capabilities once the device exists.
    if (::ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ::ioctl(fd, UI_DEV_CREATE) < 0) return fail();
    if (injectedSources) injectedSources->addDeviceName(std::string(deviceName));
    // The mouse beside it; without one, relative motion is posted absolute.
    int relative = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // One uinput descriptor carries one device, so the mouse needs a second. Its failure does not
    // fail open(): the descriptor becomes -1 and movePointerBy() then returns false.
    if (relative >= 0) {
        uinput_setup mouse{};
        mouse.id.bustype = BUS_VIRTUAL;
        mouse.id.vendor = 0x1F9;
        mouse.id.product = 0x0002;
        std::strncpy(mouse.name, relativeDeviceName.data(), UINPUT_MAX_NAME_SIZE - 1);
        bool made = ::ioctl(relative, UI_SET_EVBIT, EV_REL) >= 0 &&
                    ::ioctl(relative, UI_SET_EVBIT, EV_KEY) >= 0 &&
                    ::ioctl(relative, UI_SET_EVBIT, EV_SYN) >= 0 &&
                    ::ioctl(relative, UI_SET_RELBIT, REL_X) >= 0 &&
                    ::ioctl(relative, UI_SET_RELBIT, REL_Y) >= 0 &&
                    // A pointer device has a button, or servers take it for
                    // something else; this one is never pressed.
                    ::ioctl(relative, UI_SET_KEYBIT, BTN_LEFT) >= 0 &&
                    ::ioctl(relative, UI_DEV_SETUP, &mouse) >= 0 &&
                    ::ioctl(relative, UI_DEV_CREATE) >= 0;
        if (!made) {
            ::close(relative);
            relative = -1;
        } else if (injectedSources) {
            injectedSources->addDeviceName(std::string(relativeDeviceName));
        }
    }
    return std::make_shared<UinputInputEventPoster>(fd, area, true, relative);
}

UinputInputEventPoster::UinputInputEventPoster(int descriptor, Area area, bool ownsDevice,
                                               int relativeDescriptor)
    : descriptor_(descriptor),
      relativeDescriptor_(relativeDescriptor),
      area_(area),
      ownsDevice_(ownsDevice) {}

UinputInputEventPoster::~UinputInputEventPoster() {
    // A descriptor of -1 stands for a device that was not made. The devices are destroyed only
    // when owned, but the descriptors are closed either way.
    for (int descriptor : {descriptor_, relativeDescriptor_}) {
        if (descriptor < 0) continue;
        if (ownsDevice_) ::ioctl(descriptor, UI_DEV_DESTROY);
        ::close(descriptor);
    }
}

bool UinputInputEventPoster::write(int descriptor, std::initializer_list<Record> records) {
    // Once the failure flag is set, every later write is refused and isUsable() turns false.
    if (descriptor < 0 || failed_) return false;
    std::vector<input_event> events;
    events.reserve(records.size() + 1);
    for (const Record& record : records) {
        input_event event{};
        event.type = record.type;
        event.code = record.code;
        event.value = record.value;
        events.push_back(event);
    }
    // The closing SYN_REPORT makes the records one packet, so a reader sees x and y change
    // together rather than a step along each axis.
    events.push_back(input_event{{}, EV_SYN, SYN_REPORT, 0});
    const std::size_t bytes = events.size() * sizeof(input_event);
    const ssize_t written = ::write(descriptor, events.data(), bytes);
    // Only a complete write counts as posted, and callers update their own state on that answer.
    if (written == static_cast<ssize_t>(bytes)) return true;
    // A device that went away takes nothing more; a full buffer loses this event.
    if (written < 0 && errno != EAGAIN && errno != EINTR) failed_ = true;
    return false;
}

bool UinputInputEventPoster::isUsable() {
    std::lock_guard lock(mutex_);
    return descriptor_ >= 0 && !failed_;
}

std::optional<GlobalPoint> UinputInputEventPoster::pointerLocation() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

bool UinputInputEventPoster::movePointer(GlobalPoint point) {
    std::lock_guard lock(mutex_);
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    // Points are relative to the primary display's origin, while the device covers the whole
    // desktop. With the primary at x = 1920, a point at -100.4 rounds to -100 and lands at 1820,
    // on the display to its left.
    const double x = std::round(point.x) + area_.primaryX;
    const double y = std::round(point.y) + area_.primaryY;
    if (x < 0 || y < 0 || x >= area_.width || y >= area_.height) return false;
    // The server spreads the range over its desktop; the desktop now is
    // the area last set.
    auto scaled = [](double value, std::int32_t extent) {
        // The last pixel maps to the top of the range: on a width of 1920, x = 0 gives 0 and x =
        // 1919 gives absoluteRange. An extent of 1 would divide by zero, so it maps to 0.
        if (extent <= 1) return std::int32_t{0};
        return static_cast<std::int32_t>(std::lround(value * absoluteRange / (extent - 1)));
    };
    if (!write(
            {{EV_ABS, ABS_X, scaled(x, area_.width)}, {EV_ABS, ABS_Y, scaled(y, area_.height)}})) {
        return false;
    }
    pointer_ = point;
    return true;
}

bool UinputInputEventPoster::movePointerBy(GlobalPoint /*expected*/, double deltaX, double deltaY) {
    std::lock_guard lock(mutex_);
    if (relativeDescriptor_ < 0 || !std::isfinite(deltaX) || !std::isfinite(deltaY)) return false;
    // Whole pixels go out; what is left below one waits for the next move.
    const double x = remainderX_ + deltaX;
    const double y = remainderY_ + deltaY;
    // Truncation goes toward zero in both directions. Three moves of 0.4 add up to 0.4, 0.8 and
    // 1.2, so the third sends 1 and keeps 0.2; -1.5 sends -1 and keeps -0.5.
    const auto stepX = static_cast<std::int32_t>(std::trunc(x));
    const auto stepY = static_cast<std::int32_t>(std::trunc(y));
    if (stepX != 0 || stepY != 0) {
        if (!write(relativeDescriptor_, {{EV_REL, REL_X, stepX}, {EV_REL, REL_Y, stepY}}))
            return false;
    }
    // Stored only after a successful write, so a failed move leaves the earlier remainders as they
    // were.
    remainderX_ = x - stepX;
    remainderY_ = y - stepY;
    // Where the pointer lands after relative motion is not known here, so pointerLocation() gives
    // nothing until the next absolute move.
    pointer_.reset();
    return true;
}

bool UinputInputEventPoster::postButton(PointerButton button, bool isDown) {
    std::lock_guard lock(mutex_);
    return write({{EV_KEY, buttonCode(button), isDown ? 1 : 0}});
}

bool UinputInputEventPoster::postScroll(std::int32_t verticalNotches,
                                        std::int32_t horizontalNotches) {
    std::lock_guard lock(mutex_);
    // evdev's horizontal wheel grows to the right; ours to the left.
    if (verticalNotches != 0 && horizontalNotches != 0) {
        // Both wheels go in one report, each with its plain and fine value, for readers that
        // follow either axis.
        return write({{EV_REL, REL_WHEEL, verticalNotches},
                      {EV_REL, REL_WHEEL_HI_RES, verticalNotches * kHighResolutionPerNotch},
                      {EV_REL, REL_HWHEEL, -horizontalNotches},
                      {EV_REL, REL_HWHEEL_HI_RES, -horizontalNotches * kHighResolutionPerNotch}});
    }
    if (verticalNotches != 0) {
        return write({{EV_REL, REL_WHEEL, verticalNotches},
                      {EV_REL, REL_WHEEL_HI_RES, verticalNotches * kHighResolutionPerNotch}});
    }
    return write({{EV_REL, REL_HWHEEL, -horizontalNotches},
                  {EV_REL, REL_HWHEEL_HI_RES, -horizontalNotches * kHighResolutionPerNotch}});
}

bool UinputInputEventPoster::canPostKey(std::uint16_t evdevCode) {
    return declaredKeys().count(evdevCode) > 0;
}

bool UinputInputEventPoster::postKey(std::uint16_t evdevCode, bool isDown) {
    // Needs no lock, since the declared set does not change after it is built.
    if (!canPostKey(evdevCode)) return false;
    std::lock_guard lock(mutex_);
    // A press of a key already down is the receiver's repeat, value 2; the
    // kernel ignores a second value 1.
    const std::int32_t value = !isDown ? 0 : heldKeys_.count(evdevCode) ? 2 : 1;
    // A press that was not written is not recorded as held, so the next try goes out as value 1
    // again and not as a repeat.
    if (!write({{EV_KEY, evdevCode, value}})) return false;
    if (isDown) {
        heldKeys_.insert(evdevCode);
        if (evdevCode == ModifierKeyCodes::capsLock) capsLockLocked_ = !capsLockLocked_;
    } else {
        heldKeys_.erase(evdevCode);
    }
    return true;
}

InputModifierState UinputInputEventPoster::modifierState() {
    std::lock_guard lock(mutex_);
    // Built from keys posted through this object alone; modifiers held on a physical keyboard do
    // not show up.
    InputModifierState state{{}, capsLockLocked_};
    auto holds = [&](int left, int right) {
        return heldKeys_.count(static_cast<std::uint16_t>(left)) ||
               heldKeys_.count(static_cast<std::uint16_t>(right));
    };
    if (holds(KEY_LEFTSHIFT, KEY_RIGHTSHIFT)) state.held.insert(ModifierKeys::shift);
    if (holds(KEY_LEFTCTRL, KEY_RIGHTCTRL)) state.held.insert(ModifierKeys::control);
    if (holds(KEY_LEFTALT, KEY_RIGHTALT)) state.held.insert(ModifierKeys::option);
    if (holds(KEY_LEFTMETA, KEY_RIGHTMETA)) state.held.insert(ModifierKeys::command);
    return state;
}

// Taken under the lock so that a move checks its bounds and scales with one and the same area.
void UinputInputEventPoster::setArea(Area area) {
    std::lock_guard lock(mutex_);
    area_ = area;
}

}  // namespace quorvel
