/*
 * Checks which error the group messages report when validated, and in which order their rules run.
 * Each table row edits a message that starts out valid and names the expected error, or none. Ids
 * and token are checked first, then the speaker count, then the transition, and the first broken
 * rule decides the error. Rows with two faults are there to hold that order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "core/skin/speaker_skin_group.hpp"
#include "core/skin/speaker_skin_group_message_error.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using enum SpeakerSkinGroupMessageErrorCase;

Bytes token(std::size_t size = 16) {
    // The size can be varied to build tokens that are too short or too long; size 0 gives an empty
    // one.
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

SpeakerSkinGroupSelectionCommand validCommand() {
    // Every row starts from these values, so they must pass validation themselves or the expected
    // errors would mean nothing.
    return {*Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"),
            DeviceID{*Uuid::parse("11111111-2222-3333-4444-555555555555")},
            token(),
            SpeakerSkinStyle::ocean,
            2,
            1500};
}

template <class Payload>
std::optional<SpeakerSkinGroupMessageErrorCase> failure(const Payload& payload) {
    // Turns the thrown error into a value the tables can compare, with nullopt for a message that
    // passed. Other exception types are not caught and fail the test.
    try {
        payload.validate();
    } catch (const SpeakerSkinGroupMessageError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(SpeakerSkinGroupValidation, ContextChecksBindingBeforeCount) {
    struct Case {
        const char* what;
        // The rows use lambdas with an auto parameter, and this signature settles the type they
        // are called with.
        std::function<void(SpeakerSkinGroupContext&)> edit;
        std::optional<SpeakerSkinGroupMessageErrorCase> expected;
    };
    const Case cases[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"count 1", [](auto& c) { c.connectedSpeakerCount = 1; }, std::nullopt},
        {"count 4", [](auto& c) { c.connectedSpeakerCount = 4; }, std::nullopt},
        {"15-byte token", [](auto& c) { c.audioSessionToken = token(15); }, invalidBinding},
        {"17-byte token", [](auto& c) { c.audioSessionToken = token(17); }, invalidBinding},
        {"zero receiver", [](auto& c) { c.receiverID = DeviceID{}; }, invalidBinding},
        {"count 0", [](auto& c) { c.connectedSpeakerCount = 0; }, invalidParticipantCount},
        {"count 5", [](auto& c) { c.connectedSpeakerCount = 5; }, invalidParticipantCount},
        {"bad token and count 0",
         [](auto& c) {
             // Both the token and the count are wrong, and the expected result shows that the
             // binding is checked first.
             c.audioSessionToken = token(15);
             c.connectedSpeakerCount = 0;
         },
         invalidBinding},
    };
    for (const auto& c : cases) {
        auto command = validCommand();
        // Takes its ids and token from the valid command and sets a count of 3, inside the
        // accepted 1 to 4.
        SpeakerSkinGroupContext context{command.receiverID, command.audioSessionToken, 3};
        c.edit(context);
        EXPECT_EQ(failure(context), c.expected) << c.what;
    }
}

TEST(SpeakerSkinGroupValidation, RequestAndCommandInOrder) {
    struct Case {
        const char* what;
        std::function<void(SpeakerSkinGroupSelectionCommand&)> edit;
        // Each row has two expectations, as the same edit is checked on the derived request and on
        // the command itself.
        std::optional<SpeakerSkinGroupMessageErrorCase> request;
        std::optional<SpeakerSkinGroupMessageErrorCase> command;
    };
    const Case cases[] = {
        {"valid", [](auto&) {}, std::nullopt, std::nullopt},
        {"zero request id", [](auto& c) { c.requestID = Uuid::zero(); }, invalidBinding,
         invalidBinding},
        {"zero receiver", [](auto& c) { c.receiverID = DeviceID{}; }, invalidBinding,
         invalidBinding},
        {"short token", [](auto& c) { c.audioSessionToken = token(0); }, invalidBinding,
         invalidBinding},
        {"every skin is fine", [](auto& c) { c.skin = SpeakerSkinStyle::classic; }, std::nullopt,
         std::nullopt},
        {"count 0", [](auto& c) { c.connectedSpeakerCount = 0; }, std::nullopt,
         invalidParticipantCount},
        {"count 9", [](auto& c) { c.connectedSpeakerCount = 9; }, std::nullopt,
         invalidParticipantCount},
        {"transition 299", [](auto& c) { c.transitionMilliseconds = 299; }, std::nullopt,
         invalidTransition},
        {"transition 2001", [](auto& c) { c.transitionMilliseconds = 2001; }, std::nullopt,
         invalidTransition},
        {"transition 300", [](auto& c) { c.transitionMilliseconds = 300; }, std::nullopt,
         std::nullopt},
        {"transition 2000", [](auto& c) { c.transitionMilliseconds = 2000; }, std::nullopt,
         std::nullopt},
        {"no transition", [](auto& c) { c.transitionMilliseconds.reset(); }, std::nullopt,
         std::nullopt},
        {"bad token and bad transition",
         [](auto& c) {
             // The transition is out of range too, but the 17-byte token must be the fault
             // reported.
             c.audioSessionToken = token(17);
             c.transitionMilliseconds = 5000;
         },
         invalidBinding, invalidBinding},
        {"bad count and bad transition",
         [](auto& c) {
             // With the binding intact, the count is reported ahead of the transition.
             c.connectedSpeakerCount = 0;
             c.transitionMilliseconds = 5000;
         },
         std::nullopt, invalidParticipantCount},
    };
    for (const auto& c : cases) {
        // A fresh command for each row keeps one row's edit from carrying over into the next.
        auto command = validCommand();
        c.edit(command);
        // The request carries neither count nor transition, so rows that break just those expect
        // it to pass while the command fails. Faults in the request id, receiver or token show up
        // in both.
        EXPECT_EQ(failure(command.request()), c.request) << c.what;
        EXPECT_EQ(failure(command), c.command) << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
