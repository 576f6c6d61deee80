#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/support/bytes.hpp"
#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// One captured piece of the system sound: 48 kHz interleaved stereo, signed
// 16-bit little-endian, stamped with the host uptime nanoseconds of its first
// frame. The bytes are immutable and shared: every output (the broadcaster,
// the local engine) reads the same buffer and none copies it whole. Equality
// compares the contents. Plain value; any thread.
struct CapturedProgramAudioChunk {
    std::shared_ptr<const Bytes> pcmS16LE = std::make_shared<const Bytes>();
    std::int64_t frameCount = 0;
    std::uint64_t presentationTimeNanoseconds = 0;

    static CapturedProgramAudioChunk make(Bytes pcm, std::int64_t frameCount,
                                          std::uint64_t presentationTimeNanoseconds) {
        return {std::make_shared<const Bytes>(std::move(pcm)), frameCount,
                presentationTimeNanoseconds};
    }

    ByteView bytes() const { return pcmS16LE ? ByteView(*pcmS16LE) : ByteView(); }

    bool operator==(const CapturedProgramAudioChunk& other) const {
        const ByteView a = bytes();
        const ByteView b = other.bytes();
        return frameCount == other.frameCount &&
               presentationTimeNanoseconds == other.presentationTimeNanoseconds &&
               a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
};

enum class SystemAudioCaptureErrorCase {
    noDisplayAvailable,
    unsupportedAudioFormat,
    malformedSampleBuffer,
    captureAlreadyRunning,
    invalidDiagnosticChannelCount,
};

QUORVEL_ENUM_NAMES(SystemAudioCaptureErrorCase, "noDisplayAvailable", "unsupportedAudioFormat",
                   "malformedSampleBuffer", "captureAlreadyRunning",
                   "invalidDiagnosticChannelCount");
QUORVEL_ERROR_TEXTS(SystemAudioCaptureErrorCase,
                    "시스템 소리를 캡처할 컴퓨터 화면을 찾지 못했습니다.",
                    "컴퓨터 시스템 소리 형식을 48 kHz 스테레오로 변환하지 못했습니다.",
                    "컴퓨터 시스템 소리 버퍼가 올바르지 않습니다.",
                    "컴퓨터 시스템 소리 캡처가 이미 실행 중입니다.",
                    "Native 진단 채널 수는 3~6이어야 합니다.");

using SystemAudioCaptureError = CaseError<SystemAudioCaptureErrorCase>;

}  // namespace quorvel
