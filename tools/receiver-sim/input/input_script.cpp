/*
 * Turns the text of an input script into timed steps, collecting an error for each line it rejects
 * instead of stopping at the first. parse() cuts off comments, checks the leading time, then hands
 * the verb and the remaining words to actionOf(), which reads them through Arguments. Arguments
 * remembers the first problem, and parse() then drops the whole line. A silence yields no step but
 * pushes later ones back. Pointer moves and touches leave the parser without a display chosen;
 * onDisplay() fills it in.
 */
#include "tools/receiver-sim/input/input_script.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

namespace quorvel {

namespace {

using Event = RemoteInputEvent;

// Any run of white space separates words, so the carriage return of a CRLF line ending vanishes
// and repeated spaces are not kept.
std::vector<std::string> wordsOf(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// One line's words after the time and the verb, read in order; the first
// problem is kept and ends the line.
class Arguments {
public:
    Arguments(std::vector<std::string> words, std::size_t from, std::string verb)
        : words_(std::move(words)), next_(from), verb_(std::move(verb)) {}

    const std::optional<std::string>& problem() const { return problem_; }
    bool more() const { return next_ < words_.size(); }
    std::optional<std::string> peek() const {
        return more() ? std::optional(words_[next_]) : std::nullopt;
    }

    // The whole word has to parse: '1.5x' stops at the x and fails. from_chars takes no leading
    // plus sign but does accept inf and nan, so silence and flood test for a finite value
    // themselves.
    double number(const char* what) {
        const auto word = take(what);
        if (!word) return 0;
        double value = 0;
        const auto* end = word->data() + word->size();
        const auto [stop, error] = std::from_chars(word->data(), end, value);
        if (error != std::errc{} || stop != end) fail("'" + *word + "' is not a number");
        return value;
    }
    // An unsigned from_chars rejects a minus sign, and `limit` keeps accepted values inside the
    // narrower type that callers cast to.
    std::uint64_t whole(const char* what, std::uint64_t limit) {
        const auto word = take(what);
        if (!word) return 0;
        std::uint64_t value = 0;
        const auto* end = word->data() + word->size();
        const auto [stop, error] = std::from_chars(word->data(), end, value);
        if (error != std::errc{} || stop != end || value > limit) {
            fail("'" + *word + "' is not a whole number from 0 to " + std::to_string(limit));
        }
        return value;
    }
    // `what` completes the message, as in 'move needs X and Y'. After a problem nothing more is
    // consumed, so the position no longer moves.
    std::optional<std::string> take(const char* what) {
        if (problem_) return std::nullopt;
        if (!more()) {
            fail(verb_ + " needs " + what);
            return std::nullopt;
        }
        return words_[next_++];
    }
    // The rest of the line, as written after the verb.
    void finish() {
        if (!problem_ && more()) fail("'" + words_[next_] + "' is more than " + verb_ + " takes");
    }
    void fail(std::string message) {
        if (!problem_) problem_ = std::move(message);
    }

private:
    std::vector<std::string> words_;
    std::size_t next_;
    std::string verb_;
    std::optional<std::string> problem_;
};

std::optional<PointerButton> buttonNamed(const std::string& name) {
    if (name == "left") return PointerButton::left;
    if (name == "right") return PointerButton::right;
    if (name == "middle") return PointerButton::middle;
    return std::nullopt;
}

PointerButton optionalButton(Arguments& arguments) {
    const auto word = arguments.peek();
    // A word that starts with a letter must be a button; anything else stays for the caller, so
    // 'click 2' is a left click with count 2. The cast is needed because isalpha is undefined for
    // most negative char values.
    if (!word || !std::isalpha(static_cast<unsigned char>((*word)[0]))) return PointerButton::left;
    arguments.take("a button");
    const auto button = buttonNamed(*word);
    if (!button) arguments.fail("'" + *word + "' is no button (left, right or middle)");
    return button.value_or(PointerButton::left);
}

std::optional<InputPhase> phaseNamed(const std::string& name) {
    if (name == "began") return InputPhase::began;
    if (name == "changed") return InputPhase::changed;
    if (name == "ended") return InputPhase::ended;
    if (name == "cancelled") return InputPhase::cancelled;
    return std::nullopt;
}

// The line's action, or none when the line is only a silence.
std::optional<InputScriptStep::Action> actionOf(const std::string& verb, Arguments& arguments,
                                                double& silence) {
    using Step = InputScriptStep;
    Step::Send send;
    if (verb == "move") {
        const double x = arguments.number("X and Y");
        const double y = arguments.number("X and Y");
        send.events.push_back({Event::PointerMove{{}, x, y}});
    } else if (verb == "rel" || verb == "rel-json") {
        const double dx = arguments.number("DX and DY");
        const double dy = arguments.number("DX and DY");
        send.events.push_back({Event::RelativePointerMove{dx, dy}});
        send.inJsonForm = verb == "rel-json";
    } else if (verb == "click") {
        const auto button = optionalButton(arguments);
        // The count labels one click and does not repeat it: 'click right 2' makes one began and
        // one ended event, both carrying 2.
        const std::uint8_t count =
            arguments.more() ? static_cast<std::uint8_t>(arguments.whole("a click count", 255))
                             : std::uint8_t{1};
        send.events.push_back({Event::Button{button, InputPhase::began, count}});
        send.events.push_back({Event::Button{button, InputPhase::ended, count}});
    } else if (verb == "press" || verb == "release") {
        const auto button = optionalButton(arguments);
        const auto phase = verb == "press" ? InputPhase::began : InputPhase::ended;
        send.events.push_back({Event::Button{button, phase, 1}});
    } else if (verb == "key") {
        const auto code = static_cast<std::uint16_t>(arguments.whole("a keyboard usage", 65535));
        // The word after the code is optional. In 'key 4 2' the next word starts with a digit, so
        // the key is a stroke and 2 is its modifiers.
        std::string how = "stroke";
        if (arguments.peek() && !std::isdigit(static_cast<unsigned char>((*arguments.peek())[0]))) {
            how = *arguments.take("down, up or stroke");
        }
        const ModifierKeys modifiers(arguments.more() ? arguments.whole("modifiers", 65535) : 0);
        if (how == "stroke") {
            send.events.push_back({Event::KeyStroke{code, modifiers}});
        } else if (how == "down" || how == "up") {
            send.events.push_back({Event::Key{code, how == "down", modifiers}});
        } else {
            arguments.fail("'" + how + "' is not down, up or stroke");
        }
    } else if (verb == "type" || verb == "text") {
        // Words are joined with one space each, whatever spacing the line had.
        std::string text;
        while (arguments.more()) text += (text.empty() ? "" : " ") + *arguments.take("text");
        if (text.empty()) arguments.fail(verb + " needs text");
        if (verb == "text") {
            send.events.push_back({Event::Text{text}});
        } else {
            // Goes byte by byte through typedKey(): 'Hi' becomes 11 with shift, then 12 without. A
            // byte without a key, as in any non-ASCII character, rejects the whole line and not
            // just that character; the text verb has no such limit.
            for (const char character : text) {
                const auto key = typedKey(character);
                if (!key) {
                    arguments.fail(std::string("'") + character + "' cannot be typed");
                    break;
                }
                send.events.push_back({Event::KeyStroke{
                    key->keyCode, key->shift ? ModifierKeys::shift : ModifierKeys{}}});
            }
        }
    } else if (verb == "scroll") {
        const double dx = arguments.number("DX and DY");
        const double dy = arguments.number("DX and DY");
        bool precise = false;
        if (arguments.peek() == "precise") {
            arguments.take("precise");
            precise = true;
        }
        send.events.push_back({Event::Scroll{dx, dy, precise, RemoteScrollPhase::began}});
    } else if (verb == "touch") {
        const auto id = static_cast<std::uint32_t>(arguments.whole("ID, phase, X and Y", 1u << 31));
        const auto phaseWord = arguments.take("ID, phase, X and Y");
        // A missing word has already been recorded by take(), so began fills the gap. An empty
        // phase therefore means that a word was read, which makes the dereference in the message
        // valid.
        const auto phase = phaseWord ? phaseNamed(*phaseWord) : InputPhase::began;
        if (!phase)
            arguments.fail("'" + *phaseWord + "' is no phase (began, changed, ended, cancelled)");
        const double x = arguments.number("ID, phase, X and Y");
        const double y = arguments.number("ID, phase, X and Y");
        send.events.push_back({Event::Touch{{}, id, phase.value_or(InputPhase::began), x, y}});
    } else if (verb == "silence") {
        const double seconds = arguments.number("SECONDS");
        // A negative length would pull later steps back in time, and an infinite one would leave
        // them without a usable time.
        if (!arguments.problem() && !(std::isfinite(seconds) && seconds >= 0)) {
            arguments.fail("a silence lasts 0 seconds or more");
        }
        arguments.finish();
        silence = seconds;
        return std::nullopt;
    } else if (verb == "flood") {
        Step::Flood flood;
        flood.count = static_cast<std::uint32_t>(arguments.whole("COUNT and SECONDS", 100'000));
        flood.seconds = arguments.number("COUNT and SECONDS");
        if (!arguments.problem() && !(std::isfinite(flood.seconds) && flood.seconds >= 0)) {
            arguments.fail("a flood lasts 0 seconds or more");
        }
        if (arguments.more()) {
            flood.keyCode = static_cast<std::uint16_t>(arguments.whole("a keyboard usage", 65535));
        }
        arguments.finish();
        return flood;
    } else if (verb == "replay") {
        Step::Replay replay;
        if (arguments.more())
            replay.count = static_cast<std::uint32_t>(arguments.whole("COUNT", 10'000));
        arguments.finish();
        return replay;
    } else if (verb == "window") {
        const auto where = arguments.take("here or back");
        Step::Window window;
        // The word here is accepted but changes nothing, so the destination a Window starts with
        // stands. Testing `where` below keeps a missing word, already recorded by take(), out of
        // the second message.
        if (where == "back") {
            window.destination = WindowTransferDestination::macPrimaryDisplay;
        } else if (where && where != "here") {
            arguments.fail("'" + *where + "' is not here or back");
        }
        arguments.finish();
        return window;
    } else if (verb == "release-all") {
        arguments.finish();
        return Step::ReleaseAll{};
    } else if (verb == "close-cursor") {
        arguments.finish();
        return Step::CloseCursor{};
    } else if (verb == "cursor-ready") {
        const auto which = arguments.take("bad, foreign or changed");
        Step::CursorReady ready;
        if (which == "foreign") {
            ready.fault = Step::CursorReady::Fault::foreign;
        } else if (which == "changed") {
            ready.fault = Step::CursorReady::Fault::changed;
        } else if (which && which != "bad") {
            arguments.fail("'" + *which + "' is not bad, foreign or changed");
        }
        arguments.finish();
        return ready;
    } else if (verb == "foreign-grant" || verb == "unissued-ack" || verb == "ungranted-ack" ||
               verb == "other-display" || verb == "beyond-descriptor") {
        // None of these verbs takes a word, so one check serves all five. The last return needs no
        // test because the outer condition leaves only beyond-descriptor.
        arguments.finish();
        if (verb == "foreign-grant") return Step::Fault::foreignGrant;
        if (verb == "unissued-ack") return Step::Fault::unissuedAcknowledgement;
        if (verb == "ungranted-ack") return Step::Fault::ungrantedAcknowledgement;
        if (verb == "other-display") return Step::Fault::otherDisplay;
        return Step::Fault::beyondDescriptor;
    } else {
        arguments.fail("'" + verb + "' is not something a script does");
        return std::nullopt;
    }
    arguments.finish();
    return send;
}

}  // namespace

// Codes are keyboard usages in runs: letters from 4 and the digits 1 to 9 from 30, so c is 4 + 2 =
// 6 and 9 is 30 + 8 = 38. Zero follows nine at 39, which is why it has its own case. A capital
// shares its letter's code and adds shift.
std::optional<TypedKey> typedKey(char c) {
    if (c >= 'a' && c <= 'z') return TypedKey{static_cast<std::uint16_t>(4 + (c - 'a')), false};
    if (c >= 'A' && c <= 'Z') return TypedKey{static_cast<std::uint16_t>(4 + (c - 'A')), true};
    if (c >= '1' && c <= '9') return TypedKey{static_cast<std::uint16_t>(30 + (c - '1')), false};
    switch (c) {
        case '0':
            return TypedKey{39, false};
        case ' ':
            return TypedKey{44, false};
        case '-':
            return TypedKey{45, false};
        case ',':
            return TypedKey{54, false};
        case '.':
            return TypedKey{55, false};
        case '/':
            return TypedKey{56, false};
        default:
            return std::nullopt;
    }
}

// Works on its own copy of the event; an event that is neither a pointer move nor a touch comes
// back as it was.
RemoteInputEvent onDisplay(RemoteInputEvent event, const DeviceID& display) {
    if (auto* move = std::get_if<Event::PointerMove>(&event.value)) move->display = display;
    if (auto* touch = std::get_if<Event::Touch>(&event.value)) touch->display = display;
    return event;
}

// A flood can outlast steps that start after it, so the last step's time is not enough: a flood at
// 1 for 5 seconds and a key at 3 give 6. A closing silence adds nothing, as it leaves no step, and
// an empty script lasts 0.
double InputScript::duration() const {
    double last = 0;
    for (const auto& step : steps) {
        double end = step.at;
        if (const auto* flood = std::get_if<InputScriptStep::Flood>(&step.action)) {
            end += flood->seconds;
        }
        last = std::max(last, end);
    }
    return last;
}

std::variant<InputScript, std::vector<InputScriptError>> InputScript::parse(std::string_view text) {
    InputScript script;
    std::vector<InputScriptError> errors;
    double shift = 0;     // every earlier silence
    double previous = 0;  // the previous line's written time
    int number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        // Advances before the checks below, so a line skipped with continue is not read again.
        // After the last line `start` is one past the size, which ends the loop.
        start = end + 1;
        ++number;
        // A # starts a comment anywhere, even inside text to be typed: 'type a#b' keeps only the
        // a.
        if (const auto hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        auto words = wordsOf(line);
        if (words.empty()) {
            if (end == text.size()) break;
            continue;
        }
        double at = 0;
        {
            const auto& word = words[0];
            const auto* last = word.data() + word.size();
            const auto [stop, error] = std::from_chars(word.data(), last, at);
            if (error != std::errc{} || stop != last || !std::isfinite(at) || at < 0) {
                errors.push_back(
                    {number, "a line starts with its time in seconds, not '" + word + "'"});
                continue;
            }
        }
        if (words.size() < 2) {
            errors.push_back({number, "nothing to do at " + words[0] + " s"});
            continue;
        }
        // Compares times as written, before silences are added; equal times are allowed.
        if (at < previous) {
            errors.push_back({number, "its time " + words[0] + " comes before the line above's"});
            continue;
        }
        previous = at;
        Arguments arguments(words, 2, words[1]);
        double silence = 0;
        auto action = actionOf(words[1], arguments, silence);
        if (arguments.problem()) {
            errors.push_back({number, *arguments.problem()});
            continue;
        }
        if (action) {
            std::string written = words[1];
            for (std::size_t i = 2; i < words.size(); ++i) written += " " + words[i];
            // With '1 silence 2' above it, a line at 1.5 becomes a step at 3.5. A silence joins
            // `shift` only after its own line, so it moves just what follows.
            script.steps.push_back({at + shift, number, std::move(*action), std::move(written)});
        }
        shift += silence;
        if (end == text.size()) break;
    }
    // One bad line is enough to withhold the script; the caller then gets the errors alone, in
    // line order.
    if (!errors.empty()) return errors;
    return script;
}

std::variant<InputScript, std::vector<InputScriptError>> InputScript::load(
    const std::filesystem::path& path) {
    std::ifstream in(path);
    // Script lines are numbered from 1, so 0 marks an error about the file itself.
    if (!in) return std::vector<InputScriptError>{{0, "cannot read " + path.string()}};
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

}  // namespace quorvel
