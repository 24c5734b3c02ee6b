/*
 * Turns text into a QR symbol with libqrencode, keeping only the dark-module bit of each byte in a
 * square grid, then draws it. QrModulePixels and QrCodeRect pick a whole number of pixels per
 * module so that the symbol and its quiet zone fit centred in an area, and PaintQrCode uses both
 * before filling black runs on a white square.
 */
#include "QrCode.h"

#include <qrencode.h>

#include <QPainter>
#include <algorithm>
#include <memory>
#include <string>

namespace voxtal {

QrCode QrCode::Encode(std::string_view text) {
    QrCode code;
    const std::string zeroEnded(text);
    // The text reaches libqrencode as a zero-ended string, so an embedded zero would cut it short;
    // such text, like empty text, gives a null code.
    if (zeroEnded.empty() || zeroEnded.find('\0') != std::string::npos) return code;
    // Version 0: the smallest symbol that holds the text; case kept as written.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> symbol(
        QRcode_encodeString(zeroEnded.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!symbol || symbol->width <= 0) return code;
    code.size_ = symbol->width;
    code.modules_.resize(static_cast<std::size_t>(code.size_) *
                         static_cast<std::size_t>(code.size_));
    for (std::size_t i = 0; i < code.modules_.size(); ++i)
        code.modules_[i] = (symbol->data[i] & 0x01) != 0;  // bit 0: dark module
    return code;
}

int QrModulePixels(int side, int modules) {
    if (modules <= 0 || side <= 0) return 0;
    // Example: a side of 300 with 25 modules gives 300 / (25 + 8) = 9 pixels per module.
    return side / (modules + 2 * kQrQuietZone);
}

QRect QrCodeRect(const QRect& area, int modules) {
    const int module = QrModulePixels(std::min(area.width(), area.height()), modules);
    // With 9 pixels and 25 modules the side is 297, and the 3 spare pixels are split by the
    // centring; a module of 0 gives an empty square.
    const int side = module * (modules + 2 * kQrQuietZone);
    return {area.x() + (area.width() - side) / 2, area.y() + (area.height() - side) / 2, side,
            side};
}

void PaintQrCode(QPainter& painter, const QRect& area, const QrCode& code) {
    if (code.IsNull()) return;
    const QRect square = QrCodeRect(area, code.Size());
    const int module = QrModulePixels(square.width(), code.Size());
    // The code does not fit, so not even the white square is drawn.
    if (module <= 0) return;
    // Saving and restoring leaves the caller's antialiasing hint as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(square, Qt::white);
    const int x0 = square.x() + kQrQuietZone * module;
    const int y0 = square.y() + kQrQuietZone * module;
    for (int y = 0; y < code.Size(); ++y) {
        // One rectangle per run of dark modules in a row.
        for (int x = 0; x < code.Size();) {
            if (!code.Dark(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < code.Size() && code.Dark(end, y)) ++end;
            painter.fillRect(x0 + x * module, y0 + y * module, (end - x) * module, module,
                             Qt::black);
            x = end;
        }
    }
    painter.restore();
}

}  // namespace voxtal
