#pragma once

#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

namespace quorvel {

// The case names of every host command that prepares a receiver's
// measurement or emission, starts it at an instant, or calls it off:
// {"prepare" | "startAt" | "cancel": …}.
inline constexpr std::array<std::string_view, 3> kPrepareStartCancelCaseNames{"prepare", "startAt",
                                                                              "cancel"};

// Such a command whose three cases each carry one payload of their own,
// coded {"case": {"_0": payload}} (QUORVEL_JSON_UNLABELLED on each case and
// QUORVEL_JSON_ONE_OF with kPrepareStartCancelCaseNames in the user's .cpp).
// Plain value; any thread.
template <class PreparePayload, class StartPayload, class CancelPayload>
struct PrepareStartCancelControl {
    struct Prepare {
        PreparePayload prepare;
        bool operator==(const Prepare&) const = default;
    };
    struct StartAt {
        StartPayload start;
        bool operator==(const StartAt&) const = default;
    };
    struct Cancel {
        CancelPayload cancel;
        bool operator==(const Cancel&) const = default;
    };

    std::variant<Prepare, StartAt, Cancel> value;

    // The held payload's own check; its error passes unchanged.
    void validate() const {
        std::visit(
            [](const auto& held) {
                using Held = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<Held, Prepare>) {
                    held.prepare.validate();
                } else if constexpr (std::is_same_v<Held, StartAt>) {
                    held.start.validate();
                } else {
                    held.cancel.validate();
                }
            },
            value);
    }

    bool operator==(const PrepareStartCancelControl&) const = default;
};

}  // namespace quorvel
