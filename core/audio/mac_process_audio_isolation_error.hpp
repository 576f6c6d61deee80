/*
 * Describes one failed step of isolating the computer's own output as an exception that is
 * complete once built. The constructor settles which status is kept and composes the whole
 * message, so the accessors and what() only hand out stored values. The enum's order ties the
 * parts together: the name list, the text table and the cutoff in carriesStatus all follow it and
 * have to change with it.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/support/enum_names.hpp"

namespace quorvel {

enum class MacProcessAudioIsolationErrorCase {
    tapCreationFailed,
    aggregateDeviceCreationFailed,
    captureFormatUnavailable,
    ioProcCreationFailed,
    ioStartFailed,
    processObjectUnavailable,
    unsupportedCaptureFormat,
    tapVerificationFailed,
    outputRouteChanged,
};

QUORVEL_ENUM_NAMES(MacProcessAudioIsolationErrorCase, "tapCreationFailed",
                   "aggregateDeviceCreationFailed", "captureFormatUnavailable",
                   "ioProcCreationFailed", "ioStartFailed", "processObjectUnavailable",
                   "unsupportedCaptureFormat", "tapVerificationFailed", "outputRouteChanged");

// Why isolating the computer's own output failed. The first five cases carry
// the sound server's error code of the failing call, shown in the text as a
// signed decimal number; equal when case and status are equal.
class MacProcessAudioIsolationError : public std::exception {
public:
    using Case = MacProcessAudioIsolationErrorCase;

    explicit MacProcessAudioIsolationError(Case c, std::int32_t status = 0);

    Case errorCase() const { return case_; }
    std::int32_t status() const { return status_; }
    // The cases with a status form one run at the start of the enum, so a new one of that kind
    // goes before ioStartFailed. captureFormatUnavailable (2) is within the limit of 4,
    // processObjectUnavailable (5) is not.
    static bool carriesStatus(Case c) {
        return static_cast<int>(c) <= static_cast<int>(Case::ioStartFailed);
    }

    const std::string& description() const { return text_; }
    // The pointer refers to text_, so it is valid only while this object lives and is not assigned
    // to.
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const MacProcessAudioIsolationError& other) const {
        return case_ == other.case_ && status_ == other.status_;
    }

private:
    Case case_;
    std::int32_t status_;
    std::string text_;
};

// A status passed with a case that carries none is stored as 0, so such errors compare equal
// whatever number was given.
inline MacProcessAudioIsolationError::MacProcessAudioIsolationError(Case c, std::int32_t status)
    : case_(c), status_(carriesStatus(c) ? status : 0) {
    static constexpr std::string_view texts[] = {
        "컴퓨터 원본 오디오 격리 통로를 만들지 못했습니다. (사운드 서버 ",
        "컴퓨터 원본 소리를 읽는 전용 오디오 장치를 만들지 못했습니다. (사운드 서버 ",
        "컴퓨터 원본 소리 형식을 확인하지 못했습니다. (사운드 서버 ",
        "컴퓨터 원본 소리 수신 통로를 준비하지 못했습니다. (사운드 서버 ",
        "컴퓨터 원본 소리 수신을 시작하지 못했습니다. (사운드 서버 ",
        "Quorvel의 컴퓨터 오디오 프로세스를 확인하지 못했습니다.",
        "컴퓨터 원본 소리를 48 kHz 스테레오로 읽을 수 없습니다.",
        "컴퓨터 원본 오디오가 본체 스피커에서 차단되었는지 확인하지 못했습니다.",
        "컴퓨터 오디오 출력 경로가 변경되었습니다.",
    };
    text_ = texts[static_cast<std::size_t>(c)];
    // The first five texts end inside an open parenthesis that is closed here: ioStartFailed with
    // -50 ends in "-50)".
    if (carriesStatus(c)) text_ += std::to_string(status_) + ")";
}

}  // namespace quorvel
