// QR codes of short texts (the voting address), encoded by libqrencode and drawn with sharp
// square modules on a white square that includes the quiet zone.
#pragma once

#include <QRect>
#include <cstdint>
#include <string_view>
#include <vector>

class QPainter;

namespace voxtal {

class QrCode {
public:
    // Error correction level M (about 15 % of the symbol may be damaged). An empty code when
    // the text cannot be encoded.
    static QrCode Encode(std::string_view text);

    bool IsNull() const { return size_ == 0; }
    // Modules along one side, without the quiet zone.
    int Size() const { return size_; }
    bool Dark(int x, int y) const { return modules_[static_cast<std::size_t>(y * size_ + x)]; }

private:
    int size_ = 0;
    std::vector<bool> modules_;
};

// Quiet zone around the symbol, in modules.
constexpr int kQrQuietZone = 4;

// Whole pixels per module for a code of `modules` modules on a square of `side` pixels,
// quiet zone included; 0 when it does not fit at one pixel per module.
int QrModulePixels(int side, int modules);

// The square actually covered by the code (white quiet zone included) inside `area`: centred,
// a whole number of pixels per module.
QRect QrCodeRect(const QRect& area, int modules);

// Draws the code centred in `area` without smoothing: white square, black modules.
void PaintQrCode(QPainter& painter, const QRect& area, const QrCode& code);

}  // namespace voxtal
