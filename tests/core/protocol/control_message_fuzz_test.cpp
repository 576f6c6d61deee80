// Random and mutated bodies fed to the control-message decoder. The only
// property is robustness: a body either decodes (and then re-encodes to an
// equal message) or fails with JsonCodingError; no other exception, no crash,
// no undefined behaviour (this runs under the sanitizers). And the tree-free
// reader of the frequent messages reads no body the decoder refuses, nor any
// differently. Seeded, so every run feeds the same inputs.

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "core/protocol/control_message.hpp"
#include "core/protocol/frequent_control_message_json.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/protocol/control_message_samples.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Produces the test's bodies from one seeded random engine, mixing four sources in equal shares:
// real messages damaged as text, real messages damaged as trees, wholly random trees, and a real
// case name over random content. Each draw advances the shared engine, so adding or reordering a
// draw changes every body after it.
class Fuzzer {
public:
    explicit Fuzzer(std::uint64_t seed) : random_(seed) {
        for (const auto& message : testing::sampleOfEveryCase()) {
            // Kept as trees and not as text, so that both the text and the tree mutations can
            // start from the same seeds.
            seeds_.push_back(json::encode(message));
        }
    }

    std::string nextBody() {
        switch (pick(4)) {
            case 0:
                return mutateText(json::dump(seeds_[pick(seeds_.size())]));
            case 1: {
                // A copy, since mutateTree edits in place and the seeds must stay valid messages
                // for later bodies.
                Json value = seeds_[pick(seeds_.size())];
                // One to three edits, each starting again from the root.
                for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits)
                    mutateTree(value, 0);
                return json::dump(value);
            }
            case 2:
                return json::dump(randomValue(0));
            default: {
                // A real case key around a random case object.
                Json object = Json::object();
                const auto& names = EnumCaseNames<ControlMessageKind>::names;
                // Starts at depth 1 because the value already sits inside an object. It may also
                // come out as a scalar or an array, which tests a known case with a value of the
                // wrong shape.
                object[std::string(names[pick(names.size())])] = randomValue(1);
                return json::dump(object);
            }
        }
    }

private:
    // Draws from 0 to bound - 1, so pick(4) gives 0 to 3. The bound must not be zero, since bound
    // - 1 would wrap round to the largest size_t; callers check for empty text and empty
    // containers first.
    std::size_t pick(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }

    std::string mutateText(std::string text) {
        // JSON punctuation, digits, and the letters of null, true and false, so that many edits
        // land close to valid syntax. The last bytes are outside plain printable text: 0xC3 0xA9
        // is a valid UTF-8 pair only when together, and 0xFF never occurs in UTF-8.
        static const std::string alphabet =
            "{}[]\":,0123456789-+.eE \\/nultrfasAZ=\x7f\xc3\xa9\xff";
        // One to four edits. The emptiness check is needed because a deletion or a truncation can
        // leave nothing for pick to choose from.
        for (int edits = 1 + static_cast<int>(pick(4)); edits > 0 && !text.empty(); --edits) {
            std::size_t at = pick(text.size());
            switch (pick(4)) {
                case 0:
                    text[at] = alphabet[pick(alphabet.size())];
                    break;
                case 1:
                    // Removes one to eight bytes; erase stops at the end of the text when fewer
                    // remain.
                    text.erase(at, 1 + pick(8));
                    break;
                case 2:
                    text.insert(at, 1, alphabet[pick(alphabet.size())]);
                    break;
                default:
                    // Cuts the text off at the chosen byte, as if a body had arrived incomplete. A
                    // cut at 0 empties it and ends the loop.
                    text = text.substr(0, at);
                    break;
            }
        }
        return text;
    }

    Json randomScalar() {
        switch (pick(14)) {
            case 0:
                return nullptr;
            case 1:
                return pick(2) == 0;
            case 2:
                // All 64 random bits reinterpreted as signed, so about half of these are negative;
                // the next case keeps the same range unsigned.
                return static_cast<std::int64_t>(random_());
            case 3:
                return random_();
            case 4:
                // Magnitudes run up to 69999, which puts values on both sides of 65535, the limit
                // of a 16-bit field such as a port.
                return -static_cast<std::int64_t>(pick(70000));
            case 5:
                return pick(70000);
            case 6:
                return std::uniform_real_distribution<double>(-1e6, 1e6)(random_);
            case 7:
                // Far beyond any 64-bit integer, so converting it unchecked to an integer field
                // would be undefined behaviour.
                return 1e300;
            case 8:
                // Well-formed base64 here, and a UUID both bare and wrapped in rawValue below, let
                // some random objects get past the field checks and reach deeper code.
                return "AAECAwQFBgcICQoLDA0ODw==";
            case 9:
                return "5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A";
            case 10:
                return Json{{"rawValue", "5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A"}};
            case 11: {
                const auto& names = EnumCaseNames<ControlMessageKind>::names;
                return std::string(names[pick(names.size())]);
            }
            case 12:
                return "";
            default:
                return std::string(1 + pick(6), static_cast<char>('a' + pick(26)));
        }
    }

    Json randomValue(int depth) {
        // Bounds the recursion: from depth 5 on, only scalars are made. Above that, one value in
        // three is a scalar and the rest split evenly between arrays and objects of up to three
        // draws.
        if (depth > 4 || pick(3) == 0) return randomScalar();
        if (pick(2) == 0) {
            Json array = Json::array();
            for (std::size_t n = pick(4); n > 0; --n) array.push_back(randomValue(depth + 1));
            return array;
        }
        // Member names that real messages use, so random objects sometimes match what the decoder
        // looks up.
        static const char* keys[] = {"_0",      "sequence", "sentNanoseconds", "receiver",
                                     "id",      "grantID",  "event",           "pointerMove",
                                     "display", "value",    "phase",           "rawValue",
                                     "start",   "prepare",  "session"};
        Json object = Json::object();
        for (std::size_t n = pick(4); n > 0; --n) {
            // A name drawn twice overwrites the earlier value, so the object can end up with fewer
            // members than draws.
            object[keys[pick(std::size(keys))]] = randomValue(depth + 1);
        }
        return object;
    }

    // Replaces, removes or adds one member somewhere below `value`.
    void mutateTree(Json& value, int depth) {
        // One time in four a filled object is not entered but replaced whole by the last line of
        // the method; scalars and empty containers always end up there.
        if (value.is_object() && !value.empty() && pick(4) != 0) {
            auto member = value.begin();
            std::advance(member, static_cast<std::ptrdiff_t>(pick(value.size())));
            // Goes down two times in three, which spreads the edits over all levels. The depth
            // limit stops the descent, and one of the edits below then applies.
            if (pick(3) != 0 && depth < 8) return mutateTree(member.value(), depth + 1);
            switch (pick(3)) {
                case 0:
                    value.erase(member.key());
                    return;
                case 1:
                    // The current depth is passed on, so a replacement deeper than level 4 is a
                    // plain scalar and the tree cannot grow without bound.
                    member.value() = randomValue(depth);
                    return;
                default:
                    // Leaves the chosen member alone and adds one the decoder does not know, or
                    // overwrites an earlier addition of the same name.
                    value["extra" + std::to_string(pick(3))] = randomValue(depth);
                    return;
            }
        }
        if (value.is_array() && !value.empty() && pick(4) != 0) {
            auto& element = value[pick(value.size())];
            if (pick(2) == 0 && depth < 8) return mutateTree(element, depth + 1);
            element = randomValue(depth);
            return;
        }
        value = randomValue(depth);
    }

    std::mt19937_64 random_;
    std::vector<Json> seeds_;
};

TEST(ControlMessageFuzz, MalformedBodiesNeverCrashTheDecoder) {
    Fuzzer fuzzer(0x51C0FFEEu);
    // Caps the run at 2.5 seconds of std::clock time, so slow sanitizer builds finish too. The
    // order of bodies is fixed, but how many of them are reached depends on the machine.
    const std::clock_t budget = static_cast<std::clock_t>(2.5 * CLOCKS_PER_SEC);
    const std::clock_t start = std::clock();
    std::size_t decoded = 0;
    std::size_t refused = 0;
    for (std::size_t i = 0; i < 200000 && std::clock() - start < budget; ++i) {
        const std::string body = fuzzer.nextBody();
        // Called outside the try block, so the reader has to signal a refusal by an empty result;
        // an exception from it, even a JsonCodingError, fails the test.
        const auto frequent = FrequentControlMessageJson::read(body);
        try {
            auto message = decodeJsonText<ControlMessage>(body);
            ++decoded;
            // An empty result is fine here, as the reader may pass on bodies that only the full
            // decoder handles. When it does read one, it must agree.
            if (frequent) {
                ASSERT_EQ(*frequent, message) << body;
            }
            std::string again = encodeJsonText(message);
            // Compares messages and not texts, because unknown members and member order in the
            // input do not survive decoding.
            ASSERT_EQ(decodeJsonText<ControlMessage>(again), message) << body;
        } catch (const JsonCodingError&) {
            // The decoder refused this body, so the fast reader must not have read it.
            ASSERT_FALSE(frequent.has_value()) << body;
            ++refused;
        } catch (const std::exception& error) {
            FAIL() << "non-coding error " << error.what() << " for " << body;
        }
    }
    RecordProperty("decoded", static_cast<int>(decoded));
    RecordProperty("refused", static_cast<int>(refused));
    // Guards the generator itself: if nearly all bodies fell on one side, the properties above
    // would hardly be tested.
    EXPECT_GT(decoded, 100u);
    EXPECT_GT(refused, 100u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
