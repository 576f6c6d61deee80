// Every text a person reads names this computer and the Linux desktop, never
// the Mac or a macOS facility. Two walks: the text tables the model,
// presenters and errors produce at run time, and every string literal of the
// host's sources (so a text added anywhere later is held to the same words).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/connection/host_app_error.hpp"
#include "app/model/connection/host_bonjour_service_resolver.hpp"
#include "core/audio/captured_program_audio_chunk.hpp"
#include "core/audio/mac_local_surround_playback.hpp"
#include "core/audio/mac_process_audio_isolation_error.hpp"
#include "core/audio/mac_system_output_silencer_error.hpp"
#include "core/input/remote_input_grant_session.hpp"
#include "core/pairing/qr_pairing_invitation_error.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/readiness/connection_readiness_diagnostic.hpp"
#include "core/readiness/host_permission_setup_planner.hpp"
#include "hostkit/display/virtual_display_error.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"
#include "hostkit/usb/usbmux_error.hpp"
#include "transport/audio/program_audio_broadcaster.hpp"
#include "transport/audio/program_audio_output_fanout.hpp"
#include "transport/control/control_connection_error.hpp"

#ifndef QUORVEL_SOURCE_DIR
#error "QUORVEL_SOURCE_DIR names the source tree the literal walk reads"
#endif

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Looks at bytes instead of decoding. Continuation bytes lie between 0x80 and 0xBF, so they cannot
// be taken for a lead byte. 0xEA also begins some characters below the Hangul syllables, and these
// count as Hangul too. The loop variable is unsigned because a plain char may be negative for such
// bytes, and the comparison would then fail.
bool hasHangul(std::string_view text) {
    // U+AC00…U+D7A3 are encoded with a lead byte from 0xEA to 0xED.
    for (unsigned char byte : text) {
        if (byte >= 0xEA && byte <= 0xED) return true;
    }
    return false;
}

// Covers ASCII alone, on purpose: the bytes of a Hangul syllable are no name characters, so "Mac의"
// ends the word after "Mac" and is found.
bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// "Mac" on its own: "MacBook" and "Host.IncludesMacLocalSpeaker" are names,
// "Mac 소리", "Mac의" and "Host Mac." are not.
bool namesTheMac(std::string_view text) {
    // Goes on after a match that is part of a name, so "MacBook" early in a text does not hide a
    // separate "Mac" later.
    for (std::size_t at = text.find("Mac"); at != std::string_view::npos;
         at = text.find("Mac", at + 1)) {
        // A dot in front makes the word part of a dotted name. A dot behind it does not, or the
        // end of a sentence such as "Host Mac." would slip through.
        const bool before = at > 0 && (isNameCharacter(text[at - 1]) || text[at - 1] == '.');
        // at + 3 is the character after the three letters; the end of the text counts as a
        // boundary.
        const bool after = at + 3 < text.size() && isNameCharacter(text[at + 3]);
        if (!before && !after) return true;
    }
    return false;
}

// The words of DESIGN.md's mapping that must not be left in a Korean text,
// the Applications folder, and the privacy panes and permissions that Linux
// has not (a text naming them sends the user nowhere), and Bonjour, which
// Linux calls mDNS (Avahi).
constexpr std::string_view kMacWords[] = {"macOS",
                                          "시스템 설정",
                                          "키체인",
                                          "Keychain",
                                          "메뉴 막대",
                                          "Finder",
                                          "손쉬운 사용",
                                          "응용 프로그램 폴더",
                                          "개인정보 설정",
                                          "시스템 오디오 기록",
                                          "입력 모니터링",
                                          "동작 권한",
                                          "동작 접근",
                                          "동작 및 피트니스",
                                          "앱으로 돌아오세요",
                                          "Bonjour"};

// Empty when the text reads right, else the first word it must not say.
std::string forbiddenWord(std::string_view text, bool korean) {
    // Applies to every script. The search is case-sensitive, so "macOS" passes here and is left to
    // the list below, which is held against Korean texts.
    if (namesTheMac(text)) return "Mac";
    if (!korean) return {};
    for (std::string_view word : kMacWords) {
        // A plain substring search without word boundaries, because Korean attaches particles
        // directly to the word, as in "Keychain에서".
        if (text.find(word) != std::string_view::npos) return std::string(word);
    }
    return {};
}

// A text together with the place to name when it fails: a table entry, or a file and line.
struct Text {
    std::string where;
    std::string text;
};

// `allKorean`: every text is one a person reads, whatever its script.
void expectLinuxWords(const std::vector<Text>& texts, bool allKorean) {
    for (const auto& [where, text] : texts) {
        // When allKorean is false, the script of the text decides. An English literal is then
        // checked for "Mac" alone, and one with a Hangul syllable for the whole list.
        const std::string word = forbiddenWord(text, allKorean || hasHangul(text));
        // Not fatal, so one run lists all the texts that need rewording.
        EXPECT_TRUE(word.empty()) << where << " says \"" << word << "\": " << text;
    }
}

// Works for an error enum that has both ErrorCaseTexts and EnumCaseNames. One index reads both
// tables, so they must list the cases in the same order, or a failure would name the wrong case.
template <class E>
void addErrorTable(std::vector<Text>& texts) {
    const auto& table = ErrorCaseTexts<E>::texts;
    for (std::size_t i = 0; i < table.size(); ++i) {
        texts.push_back({std::string(EnumCaseNames<E>::typeName) + "." +
                             std::string(EnumCaseNames<E>::names[i]),
                         std::string(table[i])});
    }
}

TEST(UserTextWording, TheTextTablesNameThisComputerAndLinux) {
    std::vector<Text> texts;
    addErrorTable<HostAppErrorCase>(texts);
    addErrorTable<HostBonjourResolutionErrorCase>(texts);
    addErrorTable<SystemAudioCaptureErrorCase>(texts);
    addErrorTable<MacLocalSurroundPlaybackErrorCase>(texts);
    addErrorTable<MacSystemOutputSilencerErrorCase>(texts);
    addErrorTable<RemoteInputGrantSessionErrorCase>(texts);
    addErrorTable<ProtocolValidationErrorCase>(texts);
    addErrorTable<ProgramAudioBroadcasterErrorCase>(texts);
    addErrorTable<ProgramAudioOutputFanoutErrorCase>(texts);
    addErrorTable<ControlConnectionErrorCase>(texts);

    // These errors are built one by one from their case number. The loop ends at the last case
    // named here, so a case added after it is not visited until this bound moves.
    for (int c = 0; c <= static_cast<int>(MacProcessAudioIsolationErrorCase::outputRouteChanged);
         ++c) {
        texts.push_back(
            {"MacProcessAudioIsolationError " + std::to_string(c),
             MacProcessAudioIsolationError(static_cast<MacProcessAudioIsolationErrorCase>(c), -50)
                 .description()});
    }
    for (int c = 0; c <= static_cast<int>(QRPairingInvitationErrorCase::unexpectedReceiverIdentity);
         ++c) {
        texts.push_back({"QRPairingInvitationError " + std::to_string(c),
                         QRPairingInvitationError(static_cast<QRPairingInvitationErrorCase>(c), 1)
                             .description()});
    }
    // The errors come from factory functions, which cannot be enumerated. A new factory has to be
    // added to this list by hand to be checked.
    for (const USBMuxError& error :
         {USBMuxError::connectionFailed("x"), USBMuxError::deviceRejected(1),
          USBMuxError::unavailable(), USBMuxError::requestTimedOut(),
          USBMuxError::invalidResponse()}) {
        texts.push_back({"USBMuxError", error.description()});
    }
    for (const VirtualDisplayError& error :
         {VirtualDisplayError::incompatibleRuntime(12), VirtualDisplayError::creationFailed(7),
          VirtualDisplayError::layoutConfigurationFailed("complete", 5, 1),
          VirtualDisplayError::receiverLimitReached(), VirtualDisplayError::unknownDisplay()}) {
        texts.push_back({"VirtualDisplayError", error.description()});
    }
    // A message is covered when its code stands in this list; a new code needs an entry.
    for (std::int32_t code : {0, 10, 11, 12, 13, 21, 99}) {
        texts.push_back({"virtual display code " + std::to_string(code),
                         virtualDisplayCompatibilityMessage(code)});
    }
    // Visits the steps up to and including complete, so that step has to remain the last one.
    for (int s = 0; s <= static_cast<int>(HostPermissionSetupStep::complete); ++s) {
        const auto step = static_cast<HostPermissionSetupStep>(s);
        texts.push_back({"setup step title", std::string(title(step))});
        texts.push_back({"setup step detail", std::string(detail(step))});
        texts.push_back({"setup step action", std::string(actionTitle(step))});
    }
    // Every check the readiness report can make, each way it can go.
    for (int bits = 0; bits < (1 << 7); ++bits) {
        // Reads one flag out of the counter. For bits = 5, flags 0 and 2 are set, and the counts
        // derived below are 1, 2 and 1. With 128 patterns and 3 network states this evaluates 384
        // reports. Repeated texts are kept, which costs time but does no harm.
        auto bit = [bits](int n) { return (bits >> n & 1) != 0; };
        for (auto network : {LocalNetworkReadiness::unknown, LocalNetworkReadiness::allowed,
                             LocalNetworkReadiness::denied}) {
            const auto report =
                ConnectionReadinessDiagnostic::evaluate(ConnectionReadinessSnapshot::make(
                    bit(0) ? ConnectionReadinessTarget::display
                           : ConnectionReadinessTarget::audioOnly,
                    bit(1), bit(2), bit(3), bit(4), network, bit(5), bit(6), bits % 2, bits % 3,
                    bits % 2, bits % 3 == 1));
            for (const auto& check : report.checks) {
                texts.push_back({"readiness check", check.title});
                texts.push_back({"readiness check", check.detail});
            }
        }
    }
    // A floor against a collection that has come out nearly empty, which would let the word check
    // pass without checking much.
    EXPECT_GT(texts.size(), 100u);
    // These texts are known to be shown to people, so the whole word list applies even to one
    // without Hangul.
    expectLinuxWords(texts, true);
}

// The string literals of one source file, each run of adjacent literals
// joined as the compiler joins them, with the line it starts on.
std::vector<Text> literalsOf(const std::filesystem::path& file, const std::string& name) {
    // Read as raw bytes. A file that cannot be opened gives an empty source and no literals; it is
    // the total count in the calling test that would show a widespread failure.
    std::ifstream input(file);
    std::stringstream buffer;
    buffer << input.rdbuf();
    const std::string source = buffer.str();
    std::vector<Text> literals;
    std::size_t line = 1;
    // The position just after the closing quote of the previous literal, or npos before the first
    // one.
    std::size_t lastEnd = std::string::npos;
    // True when nothing but white space lies between the two positions. A comma, an operator or a
    // comment in between therefore keeps two literals apart.
    auto onlyBlanks = [&](std::size_t from, std::size_t to) {
        return source.find_first_not_of(" \t\r\n", from) >= to;
    };
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '\n') {
            // Counts the newlines this loop passes itself. The comment and string branches jump
            // ahead and must count what they skip, or later places would carry the wrong line.
            ++line;
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            // Stops just before the newline so that the next round counts it. In a last line
            // without one, npos - 1 is stepped to npos and the loop ends.
            i = source.find('\n', i) - 1;
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            const std::size_t end = source.find("*/", i + 2);
            for (std::size_t k = i; k < end; ++k) line += source[k] == '\n';
            // Lands on the closing slash, which the loop's own increment then passes.
            i = end + 1;
        } else if (c == '\'') {
            // A digit separator (1'000) is no character literal.
            if (i > 0 && std::isxdigit(static_cast<unsigned char>(source[i - 1]))) continue;
            // Skips a character literal as a whole, so that '"' does not open a string. The
            // character after a backslash is skipped too, so an escaped quote does not end the
            // literal early.
            for (++i; i < source.size() && source[i] != '\''; ++i) {
                if (source[i] == '\\') ++i;
            }
        } else if (c == '"') {
            const std::size_t start = i;
            std::string text;
            if (i > 0 && source[i - 1] == 'R') {
                const std::size_t open = source.find('(', i);
                // A raw string ends at its own delimiter, not at the next quote. For R"x(raw
                // "Mac")x" the closing sequence is )x", so the quotes around Mac belong to the
                // text.
                const std::string close = ")" + source.substr(i + 1, open - i - 1) + "\"";
                const std::size_t end = source.find(close, open);
                text = source.substr(open + 1, end - open - 1);
                i = end + close.size() - 1;
            } else {
                for (++i; i < source.size() && source[i] != '"'; ++i) {
                    // Takes the backslash and the character after it together, so an escaped quote
                    // does not end the literal. The text keeps the spelling of the source; escapes
                    // are not turned into their values.
                    if (source[i] == '\\') text += source[i++];
                    text += source[i];
                }
            }
            // Joining matters because a forbidden phrase may be split over two pieces, and because
            // Hangul in one piece decides how the whole text is judged. The joined text keeps the
            // line of its first piece.
            if (lastEnd != std::string::npos && !literals.empty() && onlyBlanks(lastEnd, start)) {
                literals.back().text += text;
            } else {
                literals.push_back({name + ":" + std::to_string(line), text});
            }
            // A raw string may span lines, and its newlines were jumped over.
            for (std::size_t k = start; k < i; ++k) line += source[k] == '\n';
            lastEnd = i + 1;
        }
    }
    return literals;
}

TEST(UserTextWording, EveryLiteralOfTheHostNamesThisComputerAndLinux) {
    const std::filesystem::path root = QUORVEL_SOURCE_DIR;
    std::vector<Text> literals;
    // The tests folder is not among these: this file spells the forbidden words as test data and
    // would report itself.
    for (const char* folder : {"core", "transport", "hostkit", "app", "tools"}) {
        // Throws when a folder does not exist, so a renamed folder fails the test instead of
        // dropping out of the walk.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension();
            if (extension != ".cpp" && extension != ".hpp") continue;
            const auto found =
                literalsOf(entry.path(), std::filesystem::relative(entry.path(), root).string());
            literals.insert(literals.end(), found.begin(), found.end());
        }
    }
    // Guards against a scan that has lost its way, for instance a wrong root with few sources, and
    // would otherwise pass.
    ASSERT_GT(literals.size(), 5000u) << "the walk found too few texts under " << root;
    expectLinuxWords(literals, false);
}

// Where a Korean text is joined with an exception's what() or an error
// code's message(): the system's English words inside a Korean status line.
// Each as "file:line".
std::vector<std::string> englishJoinedToKorean(const std::filesystem::path& file,
                                               const std::string& name) {
    std::ifstream input(file);
    std::stringstream buffer;
    buffer << input.rdbuf();
    const std::string source = buffer.str();
    std::vector<std::string> found;
    for (std::string_view call : {std::string_view("what()"), std::string_view("message()")}) {
        for (std::size_t at = source.find(call); at != std::string::npos;
             at = source.find(call, at + 1)) {
            // From here the scan runs backwards: over the object the call is made on, a plus sign,
            // an optional closing parenthesis, and then the end of a string literal. If one of the
            // required parts is missing, the call is not reported.
            std::size_t i = at;
            // Back over the object: `error.`, `e->`, `failure.code().`.
            while (i > 0) {
                const char c = source[i - 1];
                if (isNameCharacter(c) || c == '.' || c == '>' || c == '-') {
                    // Steps over names, dots and arrows. In "e.code().message()" the empty
                    // parentheses are passed as a pair, so the walk reaches the e.
                    --i;
                } else if (c == ')' && i >= 2 && source[i - 2] == '(') {
                    i -= 2;
                } else {
                    break;
                }
            }
            auto skipBlanks = [&] {
                while (i > 0 && std::isspace(static_cast<unsigned char>(source[i - 1]))) --i;
            };
            skipBlanks();
            // This is how a wrapped call passes: in userErrorText(error.what()) the walk stops at
            // an opening parenthesis, which is no plus sign.
            if (i == 0 || source[i - 1] != '+') continue;
            --i;
            skipBlanks();
            // Allows for a literal wrapped in a constructor, as in std::string("...") +
            // error.what().
            if (i > 0 && source[i - 1] == ')') {
                --i;
                skipBlanks();
            }
            if (i == 0 || source[i - 1] != '"') continue;
            const std::size_t close = i - 1;
            const std::size_t open = source.rfind('"', close - 1);
            if (open == std::string::npos) continue;
            // English in front of an English message is fine; just a Korean literal makes the mix
            // a finding.
            if (!hasHangul(std::string_view(source).substr(open, close - open))) continue;
            // The line of the call, which may lie below the line of the text it is joined to.
            const auto line = 1 + std::count(source.begin(), source.begin() + at, '\n');
            found.push_back(name + ":" + std::to_string(line));
        }
    }
    return found;
}

// Reports each place as a failure of its own, so one run shows them all. Unlike the literal walk,
// this one leaves out the tools folder.
TEST(UserTextWording, NoKoreanTextCarriesTheSystemsEnglishWords) {
    const std::filesystem::path root = QUORVEL_SOURCE_DIR;
    for (const char* folder : {"core", "transport", "hostkit", "app"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension();
            if (extension != ".cpp" && extension != ".hpp") continue;
            for (const auto& where : englishJoinedToKorean(
                     entry.path(), std::filesystem::relative(entry.path(), root).string())) {
                ADD_FAILURE() << where << " joins what() or message() to a Korean text";
            }
        }
    }
}

// Tries the helpers on known samples, because the two walks over the sources would also pass if
// the helpers found nothing at all.
TEST(UserTextWording, TheWalkFindsWhatItMustNotLetPass) {
    EXPECT_EQ(forbiddenWord("Mac 소리를 중지했습니다.", true), "Mac");
    EXPECT_EQ(forbiddenWord("Host Mac", false), "Mac");
    EXPECT_EQ(forbiddenWord("시스템 설정 > 디스플레이", true), "시스템 설정");
    EXPECT_EQ(forbiddenWord("이 macOS에는", true), "macOS");
    EXPECT_EQ(forbiddenWord("키체인 접근", true), "키체인");
    EXPECT_EQ(forbiddenWord("Keychain에서 불러오지", true), "Keychain");
    EXPECT_EQ(forbiddenWord("메뉴 막대에서 실행 중", true), "메뉴 막대");
    EXPECT_EQ(forbiddenWord("Finder에서 보기", true), "Finder");
    // Names keep their spelling; an English wire name may say macOS.
    EXPECT_EQ(forbiddenWord("Quorvel.Host.IncludesMacLocalSpeaker.v1", false), "");
    EXPECT_EQ(forbiddenWord("MacBook Pro에서 재생", true), "");
    EXPECT_EQ(forbiddenWord("macOS", false), "");
    EXPECT_EQ(forbiddenWord("컴퓨터 소리를 중지했습니다.", true), "");

    EXPECT_EQ(forbiddenWord("화면 기록 개인정보 설정을 열지 못했습니다.", true), "개인정보 설정");
    EXPECT_EQ(forbiddenWord("입력 모니터링 권한을 확인하세요.", true), "입력 모니터링");

    const auto joined = std::filesystem::path(::testing::TempDir()) / "wording_joined.cpp";
    std::ofstream(joined) << "a = std::string(\"실패: \") + error.what();\n"
                             "b = \"실패: \" + e.code().message();\n"
                             "c = \"failed: \" + error.what();\n"
                             "d = userErrorText(error.what());\n"
                             "e = \"실패: \" + userErrorText(error.what());\n";
    EXPECT_EQ(englishJoinedToKorean(joined, "joined"),
              (std::vector<std::string>{"joined:1", "joined:2"}));
    std::filesystem::remove(joined);

    const auto file = std::filesystem::path(::testing::TempDir()) / "wording_sample.cpp";
    std::ofstream(file) << "// \"Mac 주석\" is a comment\n"
                           "int n = 1'000;\n"
                           "const char* a = \"이 \"\n"
                           "    \"Mac\";\n"
                           "char q = '\"';\n"
                           "auto r = R\"x(raw \"Mac\")x\";\n";
    const auto literals = literalsOf(file, "sample");
    ASSERT_EQ(literals.size(), 2u);
    EXPECT_EQ(literals[0].where, "sample:3");
    EXPECT_EQ(literals[0].text, "이 Mac");
    EXPECT_EQ(literals[1].text, "raw \"Mac\"");
    std::filesystem::remove(file);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
