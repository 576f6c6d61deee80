#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "core/layout/focused_window_placement.hpp"

namespace quorvel {

enum class FocusedWindowTransferErrorCase {
    resizeFailed,
    moveFailed,
    permissionRequired,
    noFrontmostApplication,
    hostApplicationIsFrontmost,
    focusedWindowUnavailable,
    sourceWindowUnavailable,
    invalidWindowGeometry,
    moveVerificationFailed,
};

// Why a window could not be moved. The two refusals carry the X error code
// of the request the server refused. The description is what the status
// line quotes after its own first words.
class FocusedWindowTransferError : public std::exception {
public:
    explicit FocusedWindowTransferError(FocusedWindowTransferErrorCase errorCase,
                                        std::optional<std::int32_t> code = std::nullopt);
    static FocusedWindowTransferError resizeFailed(std::int32_t code) {
        return FocusedWindowTransferError(FocusedWindowTransferErrorCase::resizeFailed, code);
    }
    static FocusedWindowTransferError moveFailed(std::int32_t code) {
        return FocusedWindowTransferError(FocusedWindowTransferErrorCase::moveFailed, code);
    }

    FocusedWindowTransferErrorCase errorCase() const { return case_; }
    std::optional<std::int32_t> code() const { return code_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    FocusedWindowTransferErrorCase case_;
    std::optional<std::int32_t> code_;
    std::string description_;
};

// A moved window: its application's names and where it really is now.
struct FocusedWindowTransferResult {
    std::string applicationName;   // WM_CLASS's class, else "활성 앱"
    std::string bundleIdentifier;  // WM_CLASS's instance, else "unknown"
    PlacementRectangle frame;      // read back, global points
    bool operator==(const FocusedWindowTransferResult&) const = default;
};

}  // namespace quorvel
