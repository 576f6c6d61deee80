/*
 * Puts encoder errors into words. The constructor builds the Korean description once and stores it
 * with the case, status and property name; failureOf() turns such an error into a Failure and adds
 * an English detail line with the libav text for the status.
 */
#include "hostkit/video/video_encoding.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace quorvel {

namespace {

std::string statusText(int status) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, buffer, sizeof buffer);
    // On Linux, a status of -22 gives "(상태 -22: Invalid argument)."
    return "(상태 " + std::to_string(status) + ": " + buffer + ").";
}

std::string describe(VideoEncoderErrorCase errorCase, int status, const std::string& property) {
    switch (errorCase) {
        case VideoEncoderErrorCase::sessionCreationFailed:
            return "영상 인코더를 만들지 못했습니다" + statusText(status);
        case VideoEncoderErrorCase::propertyConfigurationFailed:
            return "영상 인코더 설정 " + property + "을 적용하지 못했습니다" + statusText(status);
        // Here status carries the session limit, not an error code, so it is printed as a plain
        // number: 3 gives "한도(3개)".
        case VideoEncoderErrorCase::concurrentSessionLimitReached:
            return "동시 영상 인코더 한도(" + std::to_string(status) + "개)에 도달했습니다.";
        case VideoEncoderErrorCase::encodeFailed:
            return "영상 프레임 인코딩에 실패했습니다" + statusText(status);
        case VideoEncoderErrorCase::dataExtractionFailed:
            return "인코딩 결과를 읽지 못했습니다" + statusText(status);
        case VideoEncoderErrorCase::hardwareEncoderUnavailable:
            return "저지연 하드웨어 영상 인코더를 사용할 수 없습니다.";
        case VideoEncoderErrorCase::missingImageBuffer:
            return "캡처 영상에 인코딩할 이미지가 없습니다.";
        case VideoEncoderErrorCase::missingDataBuffer:
            return "인코딩 결과 데이터가 없습니다.";
    }
    // Reached only by a value that matches no label, which gets an empty description. Without a
    // default label, the compiler can warn when an enumerator is not handled above.
    return {};
}

}  // namespace

// The description is built from the member propertyName_, because the parameter has been moved
// from by then. Members are initialised in the order the class declares them, so propertyName_ has
// to stay declared ahead of description_.
VideoEncoderError::VideoEncoderError(VideoEncoderErrorCase errorCase, int status,
                                     std::string propertyName)
    : case_(errorCase),
      status_(status),
      propertyName_(std::move(propertyName)),
      description_(describe(errorCase, status, propertyName_)) {}

Failure failureOf(const VideoEncoderError& error) {
    auto failure = Failure::ofException(error, CaseError<VideoEncoderErrorCase>::errorName(),
                                        static_cast<int>(error.errorCase()));
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error.status(), buffer, sizeof buffer);
    failure.detail = "status " + std::to_string(error.status()) + " (" + buffer + ")";
    // The setting is added only when the error names one, for example "status -22 (Invalid
    // argument), setting threads".
    if (!error.propertyName().empty()) failure.detail += ", setting " + error.propertyName();
    return failure;
}

}  // namespace quorvel
