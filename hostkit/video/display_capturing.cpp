/*
 * Turns the numbers of a capture into checked ones and its errors into failures. Settings pass
 * validate() before the output size is taken from them; the size methods share one rounding
 * helper. Errors build their text once, when constructed, and failureOf() adds the display to the
 * detail.
 */
#include "hostkit/video/display_capturing.hpp"

#include <cmath>

namespace quorvel {

namespace {

std::string describe(DisplayCaptureErrorCase errorCase, std::uint32_t displayID) {
    switch (errorCase) {
        case DisplayCaptureErrorCase::displayNotFound:
            return "화면 " + std::to_string(displayID) + "을(를) 찾을 수 없어 캡처하지 못했습니다.";
        case DisplayCaptureErrorCase::notRunning:
            return "화면 캡처가 실행 중이 아닙니다.";
        case DisplayCaptureErrorCase::invalidTuning:
            return "화면 캡처 설정이 허용 범위를 벗어났습니다.";
    }
    return {};
}

int scaled(int base, double scale) {
    // Even sizes suit 4:2:0 video: 1366 × 0.75 = 1024.5 rounds to 1025, and clearing the lowest
    // bit gives 1024. Anything under 3 becomes 2, so the result is never 0.
    long value = std::lround(scale * static_cast<double>(base));
    if (value < 3) value = 2;
    return static_cast<int>(value & ~1L);
}

}  // namespace

DisplayCaptureError::DisplayCaptureError(DisplayCaptureErrorCase errorCase, std::uint32_t displayID)
    : case_(errorCase), displayID_(displayID), text_(describe(errorCase, displayID)) {}

Failure failureOf(const DisplayCaptureError& error) {
    auto failure = Failure::ofException(error, CaseError<DisplayCaptureErrorCase>::errorName(),
                                        static_cast<int>(error.errorCase()));
    failure.detail = "display " + std::to_string(error.displayID());
    return failure;
}

Failure captureFailureOf(const std::exception_ptr& error) {
    try {
        // Rethrown only to learn the type; another exception, or a null pointer, falls through to
        // the general form.
        if (error) std::rethrow_exception(error);
    } catch (const DisplayCaptureError& e) {
        return failureOf(e);
    } catch (...) {
    }
    return Failure::ofException(error);
}

void ActiveCaptureSettings::validate() const {
    // NaN passes both range comparisons, so isfinite() has to catch it.
    if (baseWidth < 1 || baseHeight < 1 || framesPerSecond < 15 || framesPerSecond > 240 ||
        !std::isfinite(scale) || scale < 0.5 || scale > 1.0) {
        throw DisplayCaptureError(DisplayCaptureErrorCase::invalidTuning);
    }
}

int ActiveCaptureSettings::outputWidth() const {
    return scaled(baseWidth, scale);
}
int ActiveCaptureSettings::outputHeight() const {
    return scaled(baseHeight, scale);
}

std::chrono::nanoseconds ActiveCaptureSettings::minimumFrameInterval() const {
    if (framesPerSecond >= nativeFramesPerSecond || framesPerSecond <= 0) {
        return std::chrono::nanoseconds::zero();
    }
    return std::chrono::nanoseconds(1'000'000'000 / framesPerSecond);
}

}  // namespace quorvel
