/*
 * Draws a QR matrix into a greyscale image, starting all white and blackening one square of pixels
 * per dark module. The quiet zone is simply the border that the loops leave untouched.
 */
#include "app/ui/window/qr_code_image.hpp"

#include <cstring>

#include "app/presenters/window/qr_invitation_sheet_presenter.hpp"

namespace quorvel {

namespace T = QRInvitationSheetTexts;

QImage qrCodeImage(std::string_view payload) {
    const auto matrix = invitationCode(payload);
    if (!matrix) return {};
    // The quiet zone counts on both sides: a 21-module code with 4 quiet modules and 12 pixels per
    // module gives (21 + 8) × 12 = 348 pixels a side.
    const int modules = matrix->width + 2 * T::quietZoneModules;
    const int side = modules * T::pixelsPerModule;
    QImage image(side, side, QImage::Format_Grayscale8);
    if (image.isNull()) return {};
    image.fill(255);
    for (int y = 0; y < matrix->width; ++y) {
        for (int x = 0; x < matrix->width; ++x) {
            if (!matrix->isDark(x, y)) continue;
            const int left = (x + T::quietZoneModules) * T::pixelsPerModule;
            const int top = (y + T::quietZoneModules) * T::pixelsPerModule;
            for (int row = top; row < top + T::pixelsPerModule; ++row) {
                // One byte is one pixel in this format, so the pixel count is the byte count. Rows
                // may be padded, so the address comes from scanLine() and not from row × side.
                std::memset(image.scanLine(row) + left, 0, T::pixelsPerModule);
            }
        }
    }
    return image;
}

}  // namespace quorvel
