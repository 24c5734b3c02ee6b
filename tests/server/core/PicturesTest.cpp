// The compiled-in pictures: the grade faces served to browsers must be 128 x 128 palette PNGs
// with a transparent background; the other pictures must have their sizes and transparency.

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <cstdint>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Resources.h"

namespace {

struct PngChunk {
    std::string type;
    QByteArray data;
};

// Reads the four bytes at `at` as an unsigned big-endian integer, the byte order PNG uses for
// chunk lengths and IHDR fields. For example, bytes 00 00 00 80 give 128. Casting each byte
// through uint8_t stops bytes above 0x7f from sign-extending into the higher bits. The caller must
// keep at + 4 within the array.
uint32_t BigEndian32(const QByteArray& bytes, qsizetype at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Splits a PNG file into its chunks; fails the test on a bad signature or a truncated chunk.
std::vector<PngChunk> ParsePng(const QByteArray& file) {
    static const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);
    std::vector<PngChunk> chunks;
    EXPECT_TRUE(file.startsWith(kSignature)) << "no PNG signature";
    if (!file.startsWith(kSignature)) return chunks;
    // Each chunk costs 12 bytes around its payload: a 4-byte length, a 4-byte type and a 4-byte
    // CRC, which is skipped and not checked. A 13-byte IHDR starting at 8 therefore moves `at` to
    // 33.
    qsizetype at = kSignature.size();
    while (at + 12 <= file.size()) {
        const uint32_t length = BigEndian32(file, at);
        // A declared length reaching past the end stops parsing with a failure, and the chunks
        // read so far are returned.
        if (at + 12 + qsizetype(length) > file.size()) {
            ADD_FAILURE() << "chunk at " << at << " runs past the end of the file";
            return chunks;
        }
        chunks.push_back({file.mid(at + 4, 4).toStdString(), file.mid(at + 8, length)});
        at += 12 + length;
    }
    // The loop ends once fewer than 12 bytes remain, so any leftover bytes that cannot form a
    // chunk are reported here.
    EXPECT_EQ(at, file.size()) << "trailing bytes after the last chunk";
    return chunks;
}

// Returns the position of the first chunk of that type, or -1 if there is none. The ordering
// checks below then fail on a missing chunk.
int IndexOf(const std::vector<PngChunk>& chunks, const std::string& type) {
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type) return static_cast<int>(i);
    return -1;
}

// Distance around the 360-degree hue circle, so 350 and 10 are 20 apart rather than 340.
int HueDistance(int a, int b) {
    const int d = std::abs(a - b) % 360;
    return std::min(d, 360 - d);
}

// The saturation floor of 80 (out of 255) rejects whites, greys and blacks. Qt reports a hue of -1
// for those, which would make any hue comparison meaningless.
bool IsSaturatedNear(QRgb pixel, const QColor& expected, int tolerance = 20) {
    const QColor c = QColor::fromRgba(pixel);
    return c.hsvSaturation() > 80 && HueDistance(c.hsvHue(), expected.hsvHue()) <= tolerance;
}

// The most frequent fully opaque colour inside the given rectangle.
QRgb DominantOpaqueColour(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255) ++counts[image.pixel(x, y)];
    // With no opaque pixel, this returns 0, which is fully transparent. Ties go to whichever
    // colour the hash visits first.
    QRgb best = 0;
    int bestCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            bestCount = it.value();
            best = it.key();
        }
    }
    return best;
}

void ExpectTransparentCorners(const QImage& image) {
    // r and b are the last column and row, so a 16-pixel icon checks (15,0), (0,15) and (15,15) as
    // well as (0,0).
    const int r = image.width() - 1, b = image.height() - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)})
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << "corner " << corner.x() << "," << corner.y();
}

struct GradeCase {
    int grade;
    QColor colour;
};

// Lets gtest name a failing parameter by its grade instead of printing the struct's raw bytes.
void PrintTo(const GradeCase& c, std::ostream* os) {
    *os << "grade " << c.grade;
}

class GradePictureTest : public ::testing::TestWithParam<GradeCase> {};

TEST_P(GradePictureTest, IsA128PixelPalettePngWithTransparentBackground) {
    const GradeCase& c = GetParam();
    const QByteArray bytes = voxtal::GradePictureBytes(c.grade);
    ASSERT_FALSE(bytes.isEmpty());

    QFile file(voxtal::GradePicturePath(c.grade));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    // The bytes returned for a grade must equal the file at the path reported for that grade.
    EXPECT_EQ(bytes, file.readAll()) << "the bytes handed out are the stored file";

    const auto chunks = ParsePng(bytes);
    ASSERT_FALSE(chunks.empty());
    ASSERT_EQ(chunks.front().type, "IHDR");
    ASSERT_EQ(chunks.front().data.size(), 13);
    const QByteArray& ihdr = chunks.front().data;
    // IHDR holds the width at offset 0, the height at 4, the bit depth at 8 and the colour type at
    // 9.
    EXPECT_EQ(BigEndian32(ihdr, 0), 128u);
    EXPECT_EQ(BigEndian32(ihdr, 4), 128u);
    EXPECT_EQ(static_cast<uint8_t>(ihdr[8]), 8) << "bit depth";
    EXPECT_EQ(static_cast<uint8_t>(ihdr[9]), 3) << "colour type (3 = palette)";
    const int plte = IndexOf(chunks, "PLTE"), trns = IndexOf(chunks, "tRNS");
    const int idat = IndexOf(chunks, "IDAT");
    // IHDR was asserted to sit at index 0, so a palette must come later. A missing PLTE, tRNS or
    // IDAT gives -1 and fails these comparisons.
    EXPECT_GT(plte, 0);
    EXPECT_GT(trns, plte) << "transparency follows the palette";
    EXPECT_GT(idat, trns) << "transparency precedes the image data";
    EXPECT_EQ(chunks.back().type, "IEND");

    const QImage decoded = QImage::fromData(bytes, "PNG");
    ASSERT_FALSE(decoded.isNull());
    // An indexed format that still reports an alpha channel shows that the decoder applied tRNS to
    // the palette.
    EXPECT_EQ(decoded.format(), QImage::Format_Indexed8);
    EXPECT_TRUE(decoded.hasAlphaChannel());
    // Converting to ARGB32 makes pixel() return colour with alpha for every format the checks use.
    const QImage image = decoded.convertToFormat(QImage::Format_ARGB32);
    ExpectTransparentCorners(image);
    // (64, 64) is the centre of a 128-pixel square.
    EXPECT_EQ(qAlpha(image.pixel(64, 64)), 255) << "centre is opaque";

    const QRgb dominant = DominantOpaqueColour(image, image.rect());
    // Here the hue must be within 12 degrees, tighter than the default tolerance of 20.
    EXPECT_TRUE(IsSaturatedNear(dominant, c.colour, 12))
        << "dominant colour " << QColor::fromRgba(dominant).name().toStdString()
        << ", expected near " << c.colour.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Grades, GradePictureTest,
                         ::testing::Values(GradeCase{5, QColor(54, 163, 54)},
                                           GradeCase{4, QColor(0, 109, 240)},
                                           GradeCase{3, QColor(147, 62, 197)}),
                         [](const auto& info) {
                             // Each instance is named by its suffix, such as Grade5, so the three
                             // cases can be told apart.
                             return "Grade" + std::to_string(info.param.grade);
                         });

TEST(GradePictures, OtherGradesHaveNoPicture) {
    // Grades outside 3 to 5 are covered, including a negative grade, zero and a two-digit grade.
    for (const int grade : {-1, 0, 2, 6, 55}) {
        EXPECT_TRUE(voxtal::GradePictureBytes(grade).isEmpty()) << grade;
        EXPECT_TRUE(voxtal::GradePicturePath(grade).isEmpty()) << grade;
    }
}

TEST(GradePictures, FirstReadFromManyThreadsAtOnceGivesTheSameBytes) {
    // Each test runs in a process of its own under ctest, so this is the first read.
    constexpr int kThreads = 6;
    // The latch holds every thread until all six have arrived, so their first calls overlap as
    // closely as possible.
    std::latch start(kThreads);
    // Each thread writes only to its own vector, and the vectors are read only after join, so no
    // lock is needed.
    std::vector<std::vector<QByteArray>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int grade = 3; grade <= 5; ++grade)
                seen[t].push_back(voxtal::GradePictureBytes(grade));
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int grade = 3; grade <= 5; ++grade) {
            QFile file(voxtal::GradePicturePath(grade));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // grade - 3 maps grades 3 to 5 onto the positions 0 to 2 in which they were pushed.
            EXPECT_EQ(seen[t][grade - 3], file.readAll()) << "thread " << t << " grade " << grade;
        }
    }
}

// Icons: size, transparent corners, and the left and right halves in their own colours.
struct IconCase {
    QString path;
    int size;
    QColor left;
    QColor right;
    bool exactColours;  // the halves must contain these very colours
};

std::vector<IconCase> IconCases() {
    std::vector<IconCase> cases;
    const int sizes[] = {16, 32, 48, 64};
    const QStringList server = voxtal::ServerIconPaths(), client = voxtal::ClientIconPaths();
    EXPECT_EQ(server.size(), 4);
    EXPECT_EQ(client.size(), 4);
    // Server and client paths are paired by position with sizes 16 to 64. Stopping at the shorter
    // list keeps a wrong count from indexing out of range; the count failures above still report
    // it.
    for (int i = 0; i < 4 && i < server.size() && i < client.size(); ++i) {
        // Server icons need only hues near pure green and magenta, while client icons must also
        // contain the exact RGB values.
        cases.push_back({server[i], sizes[i], QColor(Qt::green), QColor(Qt::magenta), false});
        cases.push_back({client[i], sizes[i], QColor(67, 239, 84), QColor(255, 40, 247), true});
    }
    return cases;
}

TEST(ProgramIcons, HaveTheirSizeAndTwoColouredHalves) {
    for (const IconCase& c : IconCases()) {
        SCOPED_TRACE(c.path.toStdString());
        const QImage loaded(c.path);
        ASSERT_FALSE(loaded.isNull());
        EXPECT_EQ(loaded.size(), QSize(c.size, c.size));
        EXPECT_TRUE(loaded.hasAlphaChannel());
        const QImage image = loaded.convertToFormat(QImage::Format_ARGB32);
        ExpectTransparentCorners(image);

        // For a 16-pixel icon, columns 0 to 7 form the left half and columns 8 to 15 the right.
        const int half = c.size / 2;
        int leftInLeft = 0, rightInLeft = 0, leftInRight = 0, rightInRight = 0;
        bool exactLeft = false, exactRight = false;
        for (int y = 0; y < c.size; ++y) {
            for (int x = 0; x < c.size; ++x) {
                const QRgb p = image.pixel(x, y);
                // Pixels that are not fully opaque, such as anti-aliased edges, are left out of
                // every count.
                if (qAlpha(p) != 255) continue;
                const bool onLeft = x < half;
                if (IsSaturatedNear(p, c.left)) ++(onLeft ? leftInLeft : leftInRight);
                if (IsSaturatedNear(p, c.right)) ++(onLeft ? rightInLeft : rightInRight);
                // Masking with 0xffffff compares only RGB, because the alpha byte of the pixel and
                // the expected colour could differ.
                exactLeft |= onLeft && (p & 0xffffff) == (c.left.rgb() & 0xffffff);
                exactRight |= !onLeft && (p & 0xffffff) == (c.right.rgb() & 0xffffff);
            }
        }
        EXPECT_GT(leftInLeft, 0);
        EXPECT_GT(rightInRight, 0);
        // Each colour must appear on its own side and never on the other.
        EXPECT_EQ(rightInLeft, 0);
        EXPECT_EQ(leftInRight, 0);
        if (c.exactColours) {
            EXPECT_TRUE(exactLeft);
            EXPECT_TRUE(exactRight);
        }
    }
}

TEST(MessageBoxPictures, MessagePictureAndOkGlyph) {
    const QImage message =
        QImage(voxtal::MessagePicturePath()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(message.isNull());
    EXPECT_EQ(message.size(), QSize(48, 48));
    ExpectTransparentCorners(message);
    // A white bubble with a dark exclamation mark in its middle.
    const QColor bubble = QColor::fromRgba(message.pixel(12, 14));
    EXPECT_EQ(bubble.alpha(), 255);
    EXPECT_GT(bubble.value(), 230);
    const QColor mark = QColor::fromRgba(message.pixel(24, 15));
    EXPECT_EQ(mark.alpha(), 255);
    EXPECT_LT(mark.value(), 100);

    const QImage glyph = QImage(voxtal::OkGlyphPath()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(glyph.isNull());
    EXPECT_EQ(glyph.size(), QSize(48, 16));
    ExpectTransparentCorners(glyph);
    // Normal green, disabled grey, pressed red, one 16 x 16 cell each.
    const QColor green = QColor::fromRgba(DominantOpaqueColour(glyph, QRect(0, 0, 16, 16)));
    const QColor grey = QColor::fromRgba(DominantOpaqueColour(glyph, QRect(16, 0, 16, 16)));
    const QColor red = QColor::fromRgba(DominantOpaqueColour(glyph, QRect(32, 0, 16, 16)));
    EXPECT_TRUE(IsSaturatedNear(green.rgba(), Qt::green, 30)) << green.name().toStdString();
    // An alpha of 255 shows the cell has at least one opaque pixel, because an empty cell would
    // yield the transparent 0.
    EXPECT_EQ(grey.alpha(), 255) << "the disabled cell has a check mark";
    EXPECT_LT(grey.hsvSaturation(), 30) << grey.name().toStdString();
    EXPECT_TRUE(IsSaturatedNear(red.rgba(), Qt::red, 20)) << red.name().toStdString();
}

}  // namespace
