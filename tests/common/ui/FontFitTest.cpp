// Fitting a font to a place: the largest size that fits, the rest of the font kept, and the
// smallest size as the floor.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <ostream>

#include "CommonUnit.h"
#include "FontFit.h"

namespace voxtal {
namespace {

// Which of the three results a case expects from FitFont.
enum class Outcome { KeptLargest, Shrunk, Smallest };

struct FitCase {
    const char* name;
    const char* text;
    int width;  // the place's width; the text fits when its advance is no more
    int maxPixelSize;
    int minPixelSize;
    Outcome outcome;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class FontFitTest : public ::testing::TestWithParam<FitCase> {};

// The result must keep the base font's boldness and family and change only the pixel size.
TEST_P(FontFitTest, GivesTheLargestSizeThatFits) {
    const FitCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    QFont base = AppFont(40);
    base.setBold(true);
    int tries = 0;
    // Counts its calls, so a case that keeps the largest size can show FitFont tried only that one
    // size.
    const auto fits = [&](const QFontMetrics& fm) {
        ++tries;
        return fm.horizontalAdvance(text) <= c.width;
    };
    // Measures independently of FitFont, to check the size it returned and the size one pixel
    // larger.
    const auto fitsAt = [&](int size) {
        QFont f = base;
        f.setPixelSize(size);
        return QFontMetrics(f).horizontalAdvance(text) <= c.width;
    };

    const QFont font = FitFont(base, c.maxPixelSize, c.minPixelSize, fits);
    const int size = font.pixelSize();
    EXPECT_TRUE(font.bold());
    EXPECT_EQ(font.family(), base.family());
    switch (c.outcome) {
        case Outcome::KeptLargest:
            EXPECT_EQ(size, c.maxPixelSize);
            EXPECT_TRUE(fitsAt(size));
            EXPECT_EQ(tries, 1);
            break;
        case Outcome::Shrunk:
            EXPECT_LT(size, c.maxPixelSize);
            EXPECT_GT(size, c.minPixelSize);
            EXPECT_TRUE(fitsAt(size));
            // One pixel larger must not fit, so the size returned is exactly the largest that
            // fits.
            EXPECT_FALSE(fitsAt(size + 1));
            break;
        case Outcome::Smallest:
            // When nothing fits the floor is minPixelSize, but never below 1. A minimum of 0 gives
            // 1, and a largest of 4 below a minimum of 6 gives 6.
            EXPECT_EQ(size, std::max(1, c.minPixelSize));
            break;
    }
}

// The pairs that start from neighbouring largest sizes (29 and 30, 59 and 60) must both land on
// the largest size that fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FontFitTest,
    ::testing::Values(
        FitCase{"RoomToSpare", "12", 400, 29, 6, Outcome::KeptLargest},
        FitCase{"FourDigitCounter", "123456", 51, 29, 6, Outcome::Shrunk},
        FitCase{"FromAnEvenSize", "123456", 51, 30, 6, Outcome::Shrunk},
        FitCase{"LongCyrillicFromAnOddSize", "Голосуйте с телефона:", 150, 59, 1, Outcome::Shrunk},
        FitCase{"LongCyrillicText", "Голосуйте с телефона:", 150, 60, 1, Outcome::Shrunk},
        FitCase{"NeverFits", "123456789012345", 3, 29, 6, Outcome::Smallest},
        FitCase{"FloorOfOne", "wide text", 0, 12, 0, Outcome::Smallest},
        FitCase{"LargestBelowSmallest", "1", 400, 4, 6, Outcome::Smallest}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace voxtal
