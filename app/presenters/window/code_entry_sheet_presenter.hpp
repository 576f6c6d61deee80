#pragma once

#include <string>
#include <string_view>

namespace quorvel {

struct HostWindowSnapshot;

namespace CodeEntrySheetTexts {
inline constexpr std::string_view symbol = "lock.shield";
inline constexpr std::string_view title = "인증 번호 입력";
inline constexpr std::string_view instruction =
    "연결할 기기에 표시된 6자리 번호를 입력하세요. 번호 자체는 네트워크로 전송되지 않습니다.";
inline constexpr std::string_view placeholder = "000 000";
inline constexpr std::string_view fieldName = "6자리 인증 번호";
inline constexpr std::string_view cancel = "취소";
inline constexpr std::string_view confirm = "확인";
// The digits keep their places: a monospaced face that has Hangul too.
inline constexpr int width = 440;
inline constexpr int fieldWidth = 220;
inline constexpr int fieldPointSize = 30;
inline constexpr int symbolSize = 44;
}  // namespace CodeEntrySheetTexts

// The code entry sheet: the field shows the model's form of the code, and
// "확인" is on only while a pairing runs and the field holds six digits
// (Return in the field submits whatever it holds; the model answers an
// incomplete code). Under the field, the model's status line, which the
// sheet covers in the window: what became of the code the user gave (a
// wrong one keeps its digits and says so there).
struct CodeEntrySheetPresentation {
    std::string pairingCode;
    bool confirmEnabled = false;
    std::string status;

    bool operator==(const CodeEntrySheetPresentation&) const = default;
};

// Pure.
CodeEntrySheetPresentation presentCodeEntrySheet(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
