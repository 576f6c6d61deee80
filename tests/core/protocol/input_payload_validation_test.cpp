/*
 * Checks which remote input and window transfer messages the validate overloads accept. Each table
 * starts from a message that passes, changes it through a row's edit and expects either no throw
 * or the one error case for that kind of message. Requests and grants are judged against the
 * sending receiver and a set of supported bits, envelopes against a grant and the sender, and
 * transfer responses against the request they answer. Several rules can raise the same error case,
 * so a row proves its own rule only while the rest of the message stays valid.
 */
#include "core/protocol/input_payload_validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "tests/core/protocol/control_message_samples.hpp"
#include "tests/core/protocol/validation_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = ProtocolValidationErrorCase;
using Event = RemoteInputEvent;
// NaN fails every ordered comparison, so a range check that rejects only values below or above its
// limits would let it through. The NaN rows pin that down.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Serves as both receiverID and displayID in the samples, because a receiver may only name its own
// display.
const DeviceID kReceiver = testing::receiverA();
const DeviceID kOther = testing::receiverB();

// One table line. The rows pass generic lambdas, and std::function instantiates them for T&, so an
// edit changes the caller's object in place.
template <class T>
struct Row {
    // Streamed into the failure message; inside a loop it is the only hint to which row broke.
    const char* what;
    std::function<void(T&)> edit;
    bool passes;
};

TEST(RemoteInputCapabilityRequestValidation, OwnDisplayAndSupportedBitsOnly) {
    using R = Row<RemoteInputCapabilityRequest>;
    // Support is 3 = 1 | 2. Asking for 7 adds bit 4, which 3 lacks, and 64 lies outside it as
    // well, so both are refused. Asking for 0 is a subset of any support and passes.
    const R rows[] = {
        {"touch and pointer with 3 supported", [](auto&) {}, true},
        {"nothing asked", [](auto& r) { r.capabilities = RemoteInputCapabilities(0); }, true},
        {"unsupported bit", [](auto& r) { r.capabilities = RemoteInputCapabilities(7); }, false},
        {"bit 64", [](auto& r) { r.capabilities = RemoteInputCapabilities(64); }, false},
        {"other receiver", [](auto& r) { r.receiverID = kOther; }, false},
        {"other display", [](auto& r) { r.displayID = kOther; }, false},
    };
    for (const auto& row : rows) {
        // Built anew for each row, so one row's edit can't leak into the next.
        RemoteInputCapabilityRequest r{kReceiver, kReceiver, RemoteInputCapabilities(3)};
        row.edit(r);
        auto check = [&] { validate(r, kReceiver, RemoteInputCapabilities(3)); };
        if (row.passes) {
            EXPECT_NO_THROW(check()) << row.what;
        } else {
            EXPECT_VALIDATION_ERROR(check(), Case::invalidInputCapabilities) << row.what;
        }
    }
    // The request that passed in the table with support 3 fails with support 2, since bit 1 is now
    // missing. The verdict depends on the supported set and not on the request alone.
    RemoteInputCapabilityRequest pointerAndTouch{kReceiver, kReceiver, RemoteInputCapabilities(3)};
    EXPECT_VALIDATION_ERROR(validate(pointerAndTouch, kReceiver, RemoteInputCapabilities(2)),
                            Case::invalidInputCapabilities);
    // A zero sender never matches a real one, and is refused on its own too.
    RemoteInputCapabilityRequest zero{DeviceID{}, DeviceID{}, RemoteInputCapabilities(0)};
    // Both ids equal the sender and 0 is a subset of 63, so the zero id is the only thing left to
    // refuse.
    EXPECT_VALIDATION_ERROR(validate(zero, DeviceID{}, RemoteInputCapabilities(63)),
                            Case::invalidInputCapabilities);
}

// A grant with all six bits (63) and a lifetime well inside the 10000 to 300000 ms range. Its id
// has to equal the grantID of the sample envelope, or the valid envelope row would fail. Returned
// by value, so callers can edit their copy.
RemoteInputGrant validGrant() {
    return RemoteInputGrant{testing::uuid("6A6A6A6A-0000-4000-8000-000000000001"), kReceiver,
                            kReceiver, RemoteInputCapabilities(63), 60000};
}

TEST(RemoteInputGrantValidation, Fields) {
    using R = Row<RemoteInputGrant>;
    // Unlike a request, a grant of 0 is refused. The bit 64 row keeps bit 1 set, so its refusal
    // can't come from emptiness. The lifetime limits are inclusive at both ends: 9999 fails, 10000
    // and 300000 pass, 300001 fails.
    const R rows[] = {
        {"valid", [](auto&) {}, true},
        {"zero id", [](auto& g) { g.id = Uuid(); }, false},
        {"other receiver", [](auto& g) { g.receiverID = kOther; }, false},
        {"other display", [](auto& g) { g.displayID = kOther; }, false},
        {"empty grant", [](auto& g) { g.capabilities = RemoteInputCapabilities(0); }, false},
        {"bit 64", [](auto& g) { g.capabilities = RemoteInputCapabilities(64 | 1); }, false},
        {"9999 ms", [](auto& g) { g.validForMilliseconds = 9999; }, false},
        {"10000 ms", [](auto& g) { g.validForMilliseconds = 10000; }, true},
        {"300000 ms", [](auto& g) { g.validForMilliseconds = 300000; }, true},
        {"300001 ms", [](auto& g) { g.validForMilliseconds = 300001; }, false},
    };
    for (const auto& row : rows) {
        auto g = validGrant();
        row.edit(g);
        auto check = [&] { validate(g, kReceiver, RemoteInputCapabilities(63)); };
        if (row.passes) {
            EXPECT_NO_THROW(check()) << row.what;
        } else {
            EXPECT_VALIDATION_ERROR(check(), Case::invalidInputGrant) << row.what;
        }
    }
    // Support 31 lacks bit 32, which the grant's 63 contains, so an otherwise valid grant is
    // refused.
    EXPECT_VALIDATION_ERROR(validate(validGrant(), kReceiver, RemoteInputCapabilities(31)),
                            Case::invalidInputGrant);
}

TEST(RemoteInputEnvelopeValidation, EnvelopeAndEvents) {
    // Builds a button event from the three values the rows vary. Left presses need a click count
    // from 1 to 3 and refuse the changed phase. The right button needs a bit the grant below
    // lacks, while the middle button passes without it. Rows using this helper capture it by
    // reference, so it must outlive the table.
    auto button = [](PointerButton b, InputPhase phase, std::uint8_t clicks) {
        return Event{Event::Button{b, phase, clicks}};
    };
    using R = Row<RemoteInputEnvelope>;
    // A send time is optional: leaving it out passes, but a present value of 0 or 2^64-1 is
    // refused. The sequence has to be above 0.
    const R rows[] = {
        {"valid pointer move", [](auto&) {}, true},
        {"other grant",
         [](auto& e) { e.grantID = testing::uuid("6A6A6A6A-0000-4000-8000-000000000002"); }, false},
        {"another receiver's display",
         [](auto& e) {
             // The envelope and its event change together so that they still agree. The refusal
             // then comes from the display not being the sender's, not from a mismatch between the
             // two.
             e.displayID = kOther;
             e.event = Event{Event::PointerMove{kOther, 0.5, 0.5}};
         },
         false},
        {"sequence 0", [](auto& e) { e.sequence = 0; }, false},
        {"sent at 0", [](auto& e) { e.sentAtNanoseconds = 0; }, false},
        {"sent at 2^64-1",
         [](auto& e) { e.sentAtNanoseconds = std::numeric_limits<std::uint64_t>::max(); }, false},
        {"no send time", [](auto& e) { e.sentAtNanoseconds.reset(); }, true},
        {"move to (1, 0)",
         [](auto& e) {
             // Positions are fractions of the display from 0 to 1, and both ends are allowed.
             e.event = Event{Event::PointerMove{kReceiver, 1.0, 0.0}};
         },
         true},
        {"move beyond 1",
         [](auto& e) {
             e.event = Event{Event::PointerMove{kReceiver, 1.0000001, 0.5}};
         },
         false},
        {"move names another display",
         [](auto& e) {
             // Here only the event names the other display, while the envelope keeps its own, so
             // the event's id must be checked separately.
             e.event = Event{Event::PointerMove{kOther, 0.5, 0.5}};
         },
         false},
        {"relative 2000",
         [](auto& e) {
             // The limit of 2000 is inclusive and holds for each axis in both directions.
             e.event = Event{Event::RelativePointerMove{2000.0, -2000.0}};
         },
         true},
        {"relative 2000.0001",
         [](auto& e) {
             e.event = Event{Event::RelativePointerMove{2000.0001, 0}};
         },
         false},
        {"relative NaN",
         [](auto& e) {
             // The bad value sits on the second axis and the first is a valid 0, so checking one
             // axis isn't enough.
             e.event = Event{Event::RelativePointerMove{0, kNaN}};
         },
         false},
        {"right press with primary only",
         [&](auto& e) { e.event = button(PointerButton::right, InputPhase::began, 1); }, false},
        {"middle press with primary only",
         [&](auto& e) { e.event = button(PointerButton::middle, InputPhase::began, 1); }, true},
        {"button changed",
         [&](auto& e) { e.event = button(PointerButton::left, InputPhase::changed, 1); }, false},
        {"click count 0",
         [&](auto& e) { e.event = button(PointerButton::left, InputPhase::ended, 0); }, false},
        {"click count 3",
         [&](auto& e) { e.event = button(PointerButton::left, InputPhase::ended, 3); }, true},
        {"click count 4",
         [&](auto& e) { e.event = button(PointerButton::left, InputPhase::ended, 4); }, false},
        {"scroll -10000",
         [](auto& e) {
             // Scroll has its own inclusive limit of 10000 per axis, five times that of relative
             // movement.
             e.event = Event{Event::Scroll{-10000.0, 10000.0, true, RemoteScrollPhase::changed}};
         },
         true},
        {"scroll beyond",
         [](auto& e) {
             e.event = Event{Event::Scroll{0, 10000.5, false, {}}};
         },
         false},
        {"scroll NaN",
         [](auto& e) {
             e.event = Event{Event::Scroll{kNaN, 0, false, {}}};
         },
         false},
        {"key modifiers 31",
         [](auto& e) {
             // 31 = 1 | 2 | 4 | 8 | 16 sets the five accepted modifier bits; 32 is the next bit up
             // and is refused, for a key as for a key stroke.
             e.event = Event{Event::Key{4, true, ModifierKeys(31)}};
         },
         true},
        {"key modifiers 32",
         [](auto& e) {
             e.event = Event{Event::Key{4, true, ModifierKeys(32)}};
         },
         false},
        {"key stroke modifiers 32",
         [](auto& e) {
             e.event = Event{Event::KeyStroke{4, ModifierKeys(32)}};
         },
         false},
        {"text", [](auto& e) { e.event = Event{Event::Text{"hello"}}; }, false},
        {"touch 15",
         [](auto& e) {
             // 15 is the highest touch number accepted, and 16 is refused.
             e.event = Event{Event::Touch{kReceiver, 15, InputPhase::changed, 0.1, 0.9}};
         },
         true},
        {"touch 16",
         [](auto& e) {
             e.event = Event{Event::Touch{kReceiver, 16, InputPhase::began, 0.1, 0.9}};
         },
         false},
        {"touch outside",
         [](auto& e) {
             // The touch number is in range here, so the position below 0 is the only fault.
             e.event = Event{Event::Touch{kReceiver, 1, InputPhase::began, -0.1, 0.9}};
         },
         false},
        {"touch on another display",
         [](auto& e) {
             e.event = Event{Event::Touch{kOther, 1, InputPhase::began, 0.1, 0.9}};
         },
         false},
    };
    // Pointer movement, primary click, scroll, keyboard and touch: no secondary click.
    auto grant = validGrant();
    // The sum is 55, which is 63 without 8. If bit 8 were added, the right press row would no
    // longer be refused.
    grant.capabilities = RemoteInputCapabilities(1 | 2 | 4 | 16 | 32);
    for (const auto& row : rows) {
        auto e = testing::pointerMoveEnvelope();
        row.edit(e);
        if (row.passes) {
            EXPECT_NO_THROW(validate(e, grant, kReceiver)) << row.what;
        } else {
            // Every refusal in this table gives the same case, whichever rule fired, so an edit
            // with a second fault would hide a broken rule.
            EXPECT_VALIDATION_ERROR(validate(e, grant, kReceiver), Case::invalidInputEvent)
                << row.what;
        }
    }
}

TEST(RemoteInputEnvelopeValidation, GrantMustBelongToTheSender) {
    auto envelope = testing::pointerMoveEnvelope();
    auto grant = validGrant();
    // The envelope stays valid throughout; the grant alone names someone else.
    grant.receiverID = kOther;
    EXPECT_VALIDATION_ERROR(validate(envelope, grant, kReceiver), Case::invalidInputEvent);
    // Starts again from a valid grant so that the display is the only fault this time.
    grant = validGrant();
    grant.displayID = kOther;
    EXPECT_VALIDATION_ERROR(validate(envelope, grant, kReceiver), Case::invalidInputEvent);
    // Text never passes, whatever the grant holds.
    grant = validGrant();
    // Sets all 64 bits, so a missing capability can't be the reason for the refusal.
    grant.capabilities = RemoteInputCapabilities(~std::uint64_t{0});
    envelope.event = Event{Event::Text{"x"}};
    EXPECT_VALIDATION_ERROR(validate(envelope, grant, kReceiver), Case::invalidInputEvent);
}

TEST(WindowTransferValidation, RequestAndResponse) {
    const WindowTransferRequest request{testing::uuid("77777777-0000-4000-8000-000000000001"),
                                        kReceiver, WindowTransferDestination::receiverDisplay};
    EXPECT_NO_THROW(validate(request, kReceiver));
    using RR = Row<WindowTransferRequest>;
    // Both rows are expected to fail, so the loop doesn't look at passes.
    const RR requestRows[] = {
        {"zero id", [](auto& r) { r.id = Uuid(); }, false},
        {"other receiver", [](auto& r) { r.receiverID = kOther; }, false},
    };
    for (const auto& row : requestRows) {
        auto r = request;
        row.edit(r);
        EXPECT_VALIDATION_ERROR(validate(r, kReceiver), Case::invalidWindowTransfer) << row.what;
    }
    // The request's receiver equals the sender, both zero, so a plain equality check would accept
    // it.
    WindowTransferRequest zeroSender{request.id, DeviceID{}, request.destination};
    EXPECT_VALIDATION_ERROR(validate(zeroSender, DeviceID{}), Case::invalidWindowTransfer);

    // Echoes the request's id, receiver and destination, which is what ties a response to its
    // request.
    const WindowTransferResponse response{request.id, kReceiver, request.destination,
                                          WindowTransferOutcome::accessibilityPermissionRequired};
    EXPECT_NO_THROW(validate(response, request, kReceiver));
    using RS = Row<WindowTransferResponse>;
    // Each echoed field is broken in turn. The last row swaps the outcome for another one and
    // still passes, because the outcome isn't compared with anything in the request.
    const RS responseRows[] = {
        {"zero request id", [](auto& r) { r.requestID = Uuid(); }, false},
        {"other request",
         [](auto& r) { r.requestID = testing::uuid("77777777-0000-4000-8000-000000000002"); },
         false},
        {"other receiver", [](auto& r) { r.receiverID = kOther; }, false},
        {"other destination",
         [](auto& r) { r.destination = WindowTransferDestination::macPrimaryDisplay; }, false},
        {"outcome unchecked", [](auto& r) { r.outcome = WindowTransferOutcome::moveFailed; }, true},
    };
    for (const auto& row : responseRows) {
        auto r = response;
        row.edit(r);
        if (row.passes) {
            EXPECT_NO_THROW(validate(r, request, kReceiver)) << row.what;
        } else {
            EXPECT_VALIDATION_ERROR(validate(r, request, kReceiver), Case::invalidWindowTransfer)
                << row.what;
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
