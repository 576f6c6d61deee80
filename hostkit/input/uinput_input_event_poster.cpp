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
    return BTN_LEFT;
}

}  // namespace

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
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return lastError();
    auto fail = [fd] {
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
    for (auto [axis, extent] : {std::pair{ABS_X, area.width}, std::pair{ABS_Y, area.height}}) {
        uinput_abs_setup abs{};
        abs.code = static_cast<std::uint16_t>(axis);
        abs.absinfo.minimum = 0;
        abs.absinfo.maximum = std::max(extent - 1, 1);
        if (::ioctl(fd, UI_ABS_SETUP, &abs) < 0) return fail();
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1F9;
    setup.id.product = 0x0001;
    std::strncpy(setup.name, deviceName.data(), UINPUT_MAX_NAME_SIZE - 1);
    if (::ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ::ioctl(fd, UI_DEV_CREATE) < 0) return fail();
    if (injectedSources) injectedSources->addDeviceName(std::string(deviceName));
    return std::make_shared<UinputInputEventPoster>(fd, area, true);
}

UinputInputEventPoster::UinputInputEventPoster(int descriptor, Area area, bool ownsDevice)
    : descriptor_(descriptor), area_(area), ownsDevice_(ownsDevice) {}

UinputInputEventPoster::~UinputInputEventPoster() {
    if (descriptor_ < 0) return;
    if (ownsDevice_) ::ioctl(descriptor_, UI_DEV_DESTROY);
    ::close(descriptor_);
}

bool UinputInputEventPoster::write(std::initializer_list<Record> records) {
    if (descriptor_ < 0 || failed_) return false;
    std::vector<input_event> events;
    events.reserve(records.size() + 1);
    for (const Record& record : records) {
        input_event event{};
        event.type = record.type;
        event.code = record.code;
        event.value = record.value;
        events.push_back(event);
    }
    events.push_back(input_event{{}, EV_SYN, SYN_REPORT, 0});
    const std::size_t bytes = events.size() * sizeof(input_event);
    const ssize_t written = ::write(descriptor_, events.data(), bytes);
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
    const double x = std::round(point.x) + area_.primaryX;
    const double y = std::round(point.y) + area_.primaryY;
    if (x < 0 || y < 0 || x >= area_.width || y >= area_.height) return false;
    if (!write({{EV_ABS, ABS_X, static_cast<std::int32_t>(x)},
                {EV_ABS, ABS_Y, static_cast<std::int32_t>(y)}})) {
        return false;
    }
    pointer_ = point;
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
    if (!canPostKey(evdevCode)) return false;
    std::lock_guard lock(mutex_);
    // A press of a key already down is the receiver's repeat, value 2; the
    // kernel ignores a second value 1.
    const std::int32_t value = !isDown ? 0 : heldKeys_.count(evdevCode) ? 2 : 1;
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

void UinputInputEventPoster::setArea(Area area) {
    std::lock_guard lock(mutex_);
    area_ = area;
}

}  // namespace quorvel
