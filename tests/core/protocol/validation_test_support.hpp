/*
 * Turns a validation call into a gtest assertion that it fails with one given error case and that
 * case's message. The macro at the end wraps the statement in a lambda and hands it to
 * throwsValidationError, which runs it, sorts the outcome and looks the message up in
 * expectedValidationTexts. The outcome is an AssertionResult, so a failure explains itself and a
 * test can stream its own row label after it.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel::testing {

// The user-facing texts, written out here independently of the error table.
inline const std::map<ProtocolValidationErrorCase, std::string>& expectedValidationTexts() {
    using C = ProtocolValidationErrorCase;
    // Built on the first call and shared afterwards, so the iterators and references taken from it
    // stay valid.
    static const std::map<C, std::string> texts = {
        {C::invalidDeviceName, "기기 이름이 허용 범위를 벗어났습니다."},
        {C::invalidNativeDimensions, "수신 기기의 화면 크기가 허용 범위를 벗어났습니다."},
        {C::invalidDisplayMode, "화면 모드가 허용 범위를 벗어났습니다."},
        {C::invalidRefreshRate, "화면 주사율이 허용 범위를 벗어났습니다."},
        {C::invalidBitrate, "영상 비트레이트가 허용 범위를 벗어났습니다."},
        {C::invalidVideoPort, "영상 포트가 올바르지 않습니다."},
        {C::invalidVideoSessionToken, "영상 세션 인증 토큰이 올바르지 않습니다."},
        {C::invalidCursorOverlay, "커서 오버레이 설정이 올바르지 않습니다."},
        {C::unsupportedReceiverConfiguration,
         "영상 설정이 이 수신 기기의 화면 또는 디코더 성능을 벗어났습니다."},
        {C::invalidStatistics, "수신 통계에 올바르지 않은 값이 포함되어 있습니다."},
        {C::invalidInputCapabilities, "입력 기능 요청이 허용 범위를 벗어났습니다."},
        {C::invalidInputGrant, "입력 권한 정보가 올바르지 않습니다."},
        {C::invalidInputEvent, "원격 입력 이벤트가 허용 범위를 벗어났습니다."},
        {C::invalidWindowTransfer, "창 이동 요청이 현재 인증 세션과 일치하지 않습니다."},
        {C::invalidDisplayAppearance, "화면 색상 보정값이 허용 범위를 벗어났습니다."},
        {C::invalidSpeakerTest, "스피커 시험 정보가 허용 범위를 벗어났습니다."},
        {C::invalidCalibrationSession, "화면 보정 세션 정보가 허용 범위를 벗어났습니다."},
        {C::invalidCalibrationCommand, "화면 보정 명령이 올바르지 않습니다."},
        {C::invalidCalibrationRound, "화면 보정 라운드 정보가 허용 범위를 벗어났습니다."},
        {C::invalidCalibrationImageSize, "화면 보정 이미지 크기가 허용 범위를 벗어났습니다."},
        {C::invalidCalibrationObservation, "화면 보정 관측값이 올바르지 않습니다."},
        {C::invalidCalibrationSurface, "화면 보정 적용 전 상태 확인 정보가 올바르지 않습니다."},
        {C::invalidCalibrationSensor, "전용 iPhone 보정 센서 정보가 올바르지 않습니다."},
        {C::invalidRoomAcousticMeasurement, "룸 음향 측정 기능 정보가 올바르지 않습니다."},
    };
    return texts;
}

// Runs `check` and reports whether it threw exactly `expected`, with its text.
inline ::testing::AssertionResult throwsValidationError(const std::function<void()>& check,
                                                        ProtocolValidationErrorCase expected) {
    try {
        check();
    } catch (const ProtocolValidationError& error) {
        // Compared before the text, so a wrong case is reported by both names and not as a text
        // mismatch.
        if (error.errorCase() != expected) {
            return ::testing::AssertionFailure() << "threw " << caseName(error.errorCase())
                                                 << ", expected " << caseName(expected);
        }
        // A case with no entry above is judged by its case alone; add a row to have its message
        // compared too.
        auto text = expectedValidationTexts().find(expected);
        if (text != expectedValidationTexts().end() && error.description() != text->second) {
            return ::testing::AssertionFailure() << "wrong text for " << caseName(expected);
        }
        return ::testing::AssertionSuccess();
    } catch (const std::exception& other) {
        // Keeps an unrelated exception from ending the whole test: the remaining table rows still
        // run.
        return ::testing::AssertionFailure() << "threw another error: " << other.what();
    }
    return ::testing::AssertionFailure() << "passed, expected " << caseName(expected);
}

}  // namespace quorvel::testing

// Captures by reference, so the statement sees the caller's locals. A comma outside parentheses
// would split the statement into further macro arguments.
#define EXPECT_VALIDATION_ERROR(statement, expected) \
    EXPECT_TRUE(::quorvel::testing::throwsValidationError([&] { statement; }, expected))
