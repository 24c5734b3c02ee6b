// The class screen: the QR code read back by a real decoder, hiding and revealing the results
// (pixels and accessible names), the layout at projector sizes, the chart by the results
// window's rules, and the screen opened from the results window following its votes.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClassScreen.h"
#include "ClearLesson.h"
#include "CommonUnit.h"
#include "PaintCounter.h"
#include "QrCode.h"
#include "ResultsWindowFixture.h"
#include "ScratchDir.h"
#include "Slowdown.h"
#include "VoteListener.h"
#include "VoxtalSever.h"
#include "WebServer.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QSize& s, std::ostream* os) {
    *os << s.width() << 'x' << s.height();
}

namespace voxtal {
namespace {

const int kWaitMs = test::ScaledMs(5000);
const QColor kGreen(67, 249, 84), kBlue(0, 109, 240), kPurple(163, 73, 164);

// The text a real QR decoder (zbarimg) reads from the picture; empty when it finds none.
QString DecodeQr(const QImage& image) {
    test::ScratchDir dir;
    const QString file = dir.FilePath(QStringLiteral("shot.png"));
    if (!image.save(file)) return QStringLiteral("<not saved>");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("-q"), QStringLiteral("--raw"), QStringLiteral("--nodbus"), file});
    if (!zbar.waitForFinished(test::ScaledMs(60000)))
        return QStringLiteral("<zbarimg did not run>");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

int CountColour(const QImage& image, const QColor& colour) {
    const QRgb want = colour.rgb();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) n += (line[x] | 0xFF000000) == want;
    }
    return n;
}

// Names of the accessible objects a screen reader finds in the window, visible ones only.
QStringList AccessibleNames(QWidget* window) {
    QStringList names;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* iface) {
        if (!iface || iface->state().invisible) return;
        const QString name = iface->text(QAccessible::Name);
        if (!name.isEmpty()) names << name;
        for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return names;
}

class ClassScreenTest : public testing::Test {
protected:
    void Open(QSize size) {
        screen = std::make_unique<ClassScreen>(core, [this] { return url; });
        screen->resize(size);
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        ASSERT_EQ(screen->size(), size);
    }

    void Votes(const std::vector<const char*>& grades) {
        for (const char* g : grades) core.RecordVote("PC", "10.0.0.1", g);
        screen->Refresh();
    }

    template <class T = QWidget>
    T* Find(const char* name) {
        T* child = screen->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // The widget's own part of a grab of the whole window.
    QImage Part(const QImage& shot, const char* name) {
        QWidget* w = Find(name);
        return shot.copy(QRect(w->mapTo(screen.get(), QPoint(0, 0)), w->size()));
    }

    VoteCore core;
    std::string url = "http://192.168.1.23:7123/p";
    std::unique_ptr<ClassScreen> screen;
};

class QrAtSize : public ClassScreenTest, public testing::WithParamInterface<QSize> {};

TEST_P(QrAtSize, DecodesToTheShownAddressWithSharpModules) {
    url = "http://teacher-pc.local:7123/p";
    ASSERT_NO_FATAL_FAILURE(Open(GetParam()));
    EXPECT_EQ(Find<QLabel>("JoinAddress")->text(), QString::fromStdString(url));
    EXPECT_EQ(Find<QLabel>("JoinCaption")->text(), QStringLiteral("Голосуйте с телефона:"));
    const QImage shot = screen->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(DecodeQr(shot), QString::fromStdString(url));

    // Only pure black and white inside the code, a white quiet zone of at least 4 modules.
    QWidget* box = Find("QrCode");
    const QRect square = QrCodeRect(box->rect(), screen->Code().Size());
    const int module = QrModulePixels(square.width(), screen->Code().Size());
    const QImage qr = Part(shot, "QrCode").copy(square);
    EXPECT_EQ(CountColour(qr, Qt::white) + CountColour(qr, Qt::black), qr.width() * qr.height());
    const int quiet = 4 * module;
    EXPECT_EQ(CountColour(qr.copy(0, 0, qr.width(), quiet), Qt::white), qr.width() * quiet);
    EXPECT_EQ(CountColour(qr.copy(0, 0, quiet, qr.height()), Qt::white), qr.height() * quiet);
    EXPECT_EQ(CountColour(qr.copy(qr.width() - quiet, 0, quiet, qr.height()), Qt::white),
              qr.height() * quiet);
    // The finder pattern's corner module is dark and exactly module-sized.
    EXPECT_EQ(qr.pixelColor(quiet, quiet), QColor(Qt::black));
    EXPECT_EQ(qr.pixelColor(quiet + module - 1, quiet + module - 1), QColor(Qt::black));
    if (GetParam().width() >= 1920) {
        EXPECT_GE(module, 8);
    }
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, QrAtSize,
                         testing::Values(QSize(1280, 720), QSize(1920, 1080)),
                         [](const testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

TEST(QrCodeEncoding, SymbolsAndModuleSizes) {
    const QrCode code = QrCode::Encode("http://192.168.100.200:65535/p");
    ASSERT_FALSE(code.IsNull());
    EXPECT_GE(code.Size(), 21);
    EXPECT_EQ((code.Size() - 17) % 4, 0) << code.Size();
    // The three finder patterns: dark corners top-left, top-right, bottom-left; light
    // bottom-right corner region starts with the alignment pattern's surroundings.
    EXPECT_TRUE(code.Dark(0, 0));
    EXPECT_TRUE(code.Dark(code.Size() - 1, 0));
    EXPECT_TRUE(code.Dark(0, code.Size() - 1));
    EXPECT_FALSE(code.Dark(7, 7));
    EXPECT_TRUE(QrCode::Encode("").IsNull());
    EXPECT_TRUE(QrCode::Encode(std::string_view("a\0b", 3)).IsNull());
    // Longer texts take larger symbols.
    EXPECT_GT(QrCode::Encode(std::string(200, 'x')).Size(), code.Size());

    EXPECT_EQ(QrModulePixels(330, 25), 10);  // 25 + 8 modules in 330 pixels
    EXPECT_EQ(QrModulePixels(32, 25), 0);
    EXPECT_EQ(QrModulePixels(100, 0), 0);
    EXPECT_EQ(QrCodeRect(QRect(10, 20, 340, 400), 25), QRect(15, 55, 330, 330));

    // Drawn at 3 pixels per module on a larger canvas, it still decodes.
    QImage image(200, 160, QImage::Format_RGB32);
    image.fill(QColor(200, 200, 200));
    {
        QPainter painter(&image);
        PaintQrCode(painter, QRect(20, 10, 120, 120), code);
    }
    EXPECT_EQ(DecodeQr(image), QStringLiteral("http://192.168.100.200:65535/p"));
}

TEST_F(ClassScreenTest, HideAndRevealTheResults) {
    ASSERT_NO_FATAL_FAILURE(Open(QSize(1280, 720)));
    Votes({"5", "5", "4", "3", "5"});
    const auto shown = [&] {
        const QImage shot = screen->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return std::tuple(shot, AccessibleNames(screen.get()));
    };
    const QStringList gradeNames = {QStringLiteral("Отлично: 3"), QStringLiteral("Хорошо: 1"),
                                    QStringLiteral("Не очень: 1")};

    auto [before, namesBefore] = shown();
    EXPECT_FALSE(screen->ResultsHidden());
    EXPECT_GT(CountColour(before, kGreen), 1000);
    EXPECT_GT(CountColour(before, kBlue), 1000);
    EXPECT_GT(CountColour(before, kPurple), 1000);
    for (const QString& n : gradeNames) EXPECT_TRUE(namesBefore.contains(n)) << n.toStdString();
    // The counters and the total are painted in their colours.
    EXPECT_GT(CountColour(Part(before, "Count5"), QColor(0, 128, 0)), 50);
    EXPECT_GT(CountColour(Part(before, "Count4"), QColor(22, 83, 209)), 50);
    EXPECT_GT(CountColour(Part(before, "Count3"), QColor(128, 0, 128)), 50);
    EXPECT_GT(CountColour(Part(before, "Total"), Qt::black), 50);
    EXPECT_TRUE(namesBefore.contains(QStringLiteral("Голосов: 5")));
    EXPECT_FALSE(namesBefore.contains(QStringLiteral("Результаты скрыты")));
    EXPECT_EQ(screen->HideResultsAction()->text(), QStringLiteral("Скрыть результаты"));

    // H hides: no per-grade number, no slice, the total and the address stay.
    QTest::keyClick(screen.get(), Qt::Key_H);
    ASSERT_TRUE(screen->ResultsHidden());
    auto [hidden, namesHidden] = shown();
    EXPECT_EQ(CountColour(hidden, kGreen), 0);
    EXPECT_EQ(CountColour(hidden, kBlue), 0);
    EXPECT_EQ(CountColour(hidden, kPurple), 0);
    for (const QString& n : gradeNames) EXPECT_FALSE(namesHidden.contains(n)) << n.toStdString();
    for (QLabel* l : screen->findChildren<QLabel*>()) {
        if (!l->isVisible()) continue;
        bool number = false;
        l->text().toInt(&number);
        EXPECT_FALSE(number) << l->objectName().toStdString() << " shows "
                             << l->text().toStdString();
    }
    EXPECT_TRUE(namesHidden.contains(QStringLiteral("Результаты скрыты")));
    EXPECT_TRUE(namesHidden.contains(QStringLiteral("Голосов: 5")));
    EXPECT_TRUE(namesHidden.contains(QString::fromStdString(url)));
    EXPECT_TRUE(namesHidden.contains(QStringLiteral("QR-код адреса для голосования")));
    EXPECT_EQ(DecodeQr(hidden), QString::fromStdString(url));
    EXPECT_EQ(CountColour(hidden, QColor(0, 128, 0)), 0);
    EXPECT_EQ(CountColour(hidden, QColor(128, 0, 128)), 0);
    EXPECT_GT(CountColour(Part(hidden, "Total"), Qt::black), 50);
    EXPECT_EQ(screen->HideResultsAction()->text(), QStringLiteral("Показать результаты"));

    // A vote while hidden changes the total only.
    Votes({"4"});
    EXPECT_EQ(Find<QLabel>("Total")->text(), QStringLiteral("Голосов: 6"));
    EXPECT_EQ(CountColour(screen->grab().toImage().convertToFormat(QImage::Format_RGB32), kBlue),
              0);

    // The context menu's item reveals everything again.
    ASSERT_TRUE(screen->actions().contains(screen->HideResultsAction()));
    EXPECT_EQ(screen->contextMenuPolicy(), Qt::ActionsContextMenu);
    screen->HideResultsAction()->trigger();
    EXPECT_FALSE(screen->ResultsHidden());
    auto [after, namesAfter] = shown();
    EXPECT_GT(CountColour(after, kGreen), 1000);
    EXPECT_GT(CountColour(after, kBlue), 1000);
    EXPECT_TRUE(namesAfter.contains(QStringLiteral("Хорошо: 2")));
    EXPECT_FALSE(namesAfter.contains(QStringLiteral("Результаты скрыты")));
}

TEST_F(ClassScreenTest, HideKeyWithEitherKeyboardLayout) {
    constexpr auto kCyrillicEr = static_cast<Qt::Key>(0x0420);  // "Р"

    ASSERT_NO_FATAL_FAILURE(Open(QSize(1280, 720)));
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool toggles;
    };
    const Press presses[] = {
        {Qt::Key_H, Qt::NoModifier, true},
        {kCyrillicEr, Qt::NoModifier, true},  // the H key with the Russian layout
        {Qt::Key_H, Qt::ShiftModifier, true},
        {kCyrillicEr, Qt::ShiftModifier, true},
        {Qt::Key_H, Qt::ControlModifier, false},
        {Qt::Key_H, Qt::AltModifier, false},
        {Qt::Key_G, Qt::NoModifier, false},
        {static_cast<Qt::Key>(0x041D), Qt::NoModifier, false},  // "Н", the Y key
    };
    for (const Press& p : presses) {
        const bool before = screen->ResultsHidden();
        if (p.key < 0x80) {
            QTest::keyClick(screen.get(), p.key, p.mods);
        } else {
            // The test library types Latin keys only: a Cyrillic letter is sent as the
            // platform would deliver it, with its text.
            const QString text = QString(QChar(p.key)).toLower();
            QKeyEvent press(QEvent::KeyPress, p.key, p.mods, text);
            QKeyEvent release(QEvent::KeyRelease, p.key, p.mods, text);
            QApplication::sendEvent(screen.get(), &press);
            QApplication::sendEvent(screen.get(), &release);
        }
        EXPECT_EQ(screen->ResultsHidden(), before != p.toggles)
            << "key 0x" << std::hex << p.key << " modifiers " << p.mods.toInt();
    }
}

class LayoutAtSize : public ClassScreenTest, public testing::WithParamInterface<QSize> {};

TEST_P(LayoutAtSize, NothingCutOffOrOverlapping) {
    ASSERT_NO_FATAL_FAILURE(Open(GetParam()));
    // Four digits and more must fit as well.
    for (int i = 0; i < 1234; ++i) core.RecordVote("PC", "10.0.0.1", "5");
    Votes({"4", "3"});
    const QRect window = screen->rect();
    const QSize size = GetParam();

    const auto textFits = [&](const char* name) {
        auto* label = Find<QLabel>(name);
        const QFontMetrics fm(label->font());
        const QRect box = label->contentsRect();
        const int need =
            std::max(fm.horizontalAdvance(label->text()), fm.boundingRect(label->text()).width());
        EXPECT_LE(need, box.width()) << name << " " << label->text().toStdString();
        EXPECT_LE(fm.height(), box.height()) << name;
        // Readable from the back: at least 3 % of the height for the main texts.
        EXPECT_GE(label->font().pixelSize(), size.height() * 3 / 100) << name;
    };
    const char* parts[] = {"JoinCaption", "JoinAddress", "QrCode", "Chart",  "Face5", "Count5",
                           "Face4",       "Count4",      "Face3",  "Count3", "Total"};
    std::vector<std::pair<const char*, QRect>> rects;
    for (const char* name : parts) {
        QWidget* w = Find(name);
        ASSERT_TRUE(w->isVisible()) << name;
        const QRect r = w->geometry();
        EXPECT_TRUE(window.contains(r)) << name;
        EXPECT_FALSE(r.isEmpty()) << name;
        rects.emplace_back(name, r);
    }
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j)
            EXPECT_FALSE(rects[i].second.intersects(rects[j].second))
                << rects[i].first << " overlaps " << rects[j].first;
    for (const char* name : {"JoinCaption", "JoinAddress", "Count5", "Count4", "Count3", "Total"})
        textFits(name);
    EXPECT_EQ(Find<QLabel>("Count5")->text(), QStringLiteral("1234"));
    EXPECT_EQ(Find<QLabel>("Total")->text(), QStringLiteral("Голосов: 1236"));

    // Large: the chart takes a good part of the height; the QR code at least 8 pixels a
    // module from 1920 x 1080 on.
    QWidget* chart = Find("Chart");
    EXPECT_EQ(chart->width(), chart->height());
    EXPECT_GE(chart->height(), size.height() * 55 / 100);
    const int module = QrModulePixels(Find("QrCode")->width(), screen->Code().Size());
    EXPECT_GE(module, size.height() >= 1080 ? 8 : 4);
    EXPECT_GE(Find("Face5")->height(), size.height() / 10);

    // Hidden, the notice takes the chart's place and fits too.
    screen->SetResultsHidden(true);
    QWidget* notice = Find("HiddenNotice");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(window.contains(notice->geometry()));
    for (const auto& [name, r] : rects) {
        const std::string part = name;
        if (part != "Chart" && part.rfind("Face", 0) != 0 && part.rfind("Count", 0) != 0) {
            EXPECT_FALSE(notice->geometry().intersects(r)) << name;
        }
    }
    textFits("HiddenNotice");
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, LayoutAtSize,
                         testing::Values(QSize(1280, 720), QSize(1920, 1080), QSize(3840, 2160)),
                         [](const testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

TEST_F(ClassScreenTest, SmallOrOddWindowsDoNotBreak) {
    for (const QSize size : {QSize(200, 150), QSize(600, 1000), QSize(1, 1)}) {
        ASSERT_NO_FATAL_FAILURE(Open(size));
        Votes({"5", "4"});
        for (QWidget* w : screen->findChildren<QWidget*>())
            EXPECT_TRUE(screen->rect().contains(w->geometry()) || w->geometry().isEmpty())
                << w->objectName().toStdString() << " at " << size.width() << "x" << size.height();
        screen->grab();
    }
}

TEST_F(ClassScreenTest, ChartByTheResultsWindowsRules) {
    ASSERT_NO_FATAL_FAILURE(Open(QSize(1920, 1080)));
    QWidget* chart = Find("Chart");
    const auto at = [&](double dx, double dy) {
        const QImage img = chart->grab().toImage();
        const int r = chart->width() / 2;
        return img.pixelColor(r + static_cast<int>(dx * r), r + static_cast<int>(dy * r));
    };
    // No votes: the white disc.
    EXPECT_EQ(at(0, 0), QColor(Qt::white));
    // 2 / 1 / 1: right half green, lower-left quarter blue, upper-left quarter purple.
    Votes({"5", "5", "4", "3"});
    EXPECT_EQ(at(0.6, 0), kGreen);
    EXPECT_EQ(at(-0.45, 0.45), kBlue);
    EXPECT_EQ(at(-0.45, -0.45), kPurple);
    // 84 / 1 / 625: the one-vote slice stays as thin as it is (no whole disc of blue).
    test::ClearLesson(core);
    for (int i = 0; i < 84; ++i) core.RecordVote("PC", "10.0.0.1", "5");
    core.RecordVote("PC", "10.0.0.1", "4");
    for (int i = 0; i < 625; ++i) core.RecordVote("PC", "10.0.0.1", "3");
    screen->Refresh();
    EXPECT_EQ(at(-0.6, 0), kPurple);
    EXPECT_EQ(at(0.3, -0.6), kGreen);
}

TEST_F(ClassScreenTest, ChartRepaintedWhenASliceMovesOnly) {
    ASSERT_NO_FATAL_FAILURE(Open(QSize(1920, 1080)));
    test::PaintCounter chart(Find("Chart")), total(Find("Total"));
    // Every paint of the window is one pass over its dirty widgets: once the total (which
    // changes with every vote) has been painted, a pending chart repaint has been done too.
    const auto voteAndPaint = [&](std::initializer_list<const char*> grades, int n) {
        for (int i = 0; i < n; ++i)
            for (const char* grade : grades) core.RecordVote("PC", "10.0.0.1", grade);
        const int before = total.count;
        screen->Refresh();
        EXPECT_TRUE(QTest::qWaitFor([&] { return total.count > before; }, kWaitMs));
    };
    voteAndPaint({"5", "4"}, 1000);
    int paints = chart.count;
    EXPECT_GT(paints, 0);
    // Still half and half: nothing to repaint.
    voteAndPaint({"5", "4"}, 1);
    voteAndPaint({"4", "5"}, 7);
    EXPECT_EQ(chart.count, paints);
    // A new grade moves both slices.
    voteAndPaint({"3"}, 300);
    EXPECT_GT(chart.count, paints);
    paints = chart.count;
    voteAndPaint({"5"}, 50);
    EXPECT_GT(chart.count, paints);
    // The picture on screen is the one for the current counts.
    const QImage shown = Part(screen->grab().toImage(), "Chart");
    const int r = Find("Chart")->width() / 2;
    EXPECT_EQ(shown.pixelColor(r - r / 5, r - r * 7 / 10), kPurple);  // 11:30
    EXPECT_EQ(shown.pixelColor(r - r / 2, r + r / 4), kBlue);         // 8 o'clock
}

TEST_F(ClassScreenTest, F5WorksTheAddressOutAgain) {
    ASSERT_NO_FATAL_FAILURE(Open(QSize(1280, 720)));
    url = "http://10.20.30.40:7123/p";
    EXPECT_EQ(Find<QLabel>("JoinAddress")->text(), QStringLiteral("http://192.168.1.23:7123/p"));
    QTest::keyClick(screen.get(), Qt::Key_F5);
    EXPECT_EQ(Find<QLabel>("JoinAddress")->text(), QString::fromStdString(url));
    EXPECT_EQ(screen->JoinUrl(), QString::fromStdString(url));
    EXPECT_TRUE(AccessibleNames(screen.get()).contains(QString::fromStdString(url)));
    EXPECT_EQ(DecodeQr(screen->grab().toImage()), QString::fromStdString(url));
}

// For pupils' computers that cannot search: the join host with the vote port, in small type
// under the phone address, while the vote listener runs.
TEST_F(ClassScreenTest, PupilsComputersAddressUnderThePhoneAddress) {
    ASSERT_NO_FATAL_FAILURE(Open(QSize(1920, 1080)));
    auto* line = Find<QLabel>("PupilsAddress");
    screen->SetServerStates({true, false, 7123}, {true, false, 5123});
    ASSERT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("Компьютеры учеников: 192.168.1.23:5123"));
    EXPECT_TRUE(AccessibleNames(screen.get()).contains(line->text()));
    auto* address = Find<QLabel>("JoinAddress");
    const QRect qr = Find("QrCode")->geometry();
    EXPECT_GT(line->geometry().top(), address->geometry().bottom());
    EXPECT_LT(line->geometry().bottom(), qr.top());
    EXPECT_LT(line->font().pixelSize(), address->font().pixelSize());
    EXPECT_LE(QFontMetrics(line->font()).horizontalAdvance(line->text()),
              line->contentsRect().width());
    EXPECT_EQ(DecodeQr(screen->grab().toImage()), QString::fromStdString(url));

    // F5 follows a new network; a listener that does not run takes the line away.
    url = "http://10.20.30.40:7123/p";
    QTest::keyClick(screen.get(), Qt::Key_F5);
    EXPECT_EQ(line->text(), QStringLiteral("Компьютеры учеников: 10.20.30.40:5123"));
    screen->SetServerStates({true, false, 7123}, {false, true, 5123});
    EXPECT_FALSE(line->isVisible());
}

const QColor kBannerRed(200, 0, 0);
const QString kWebBanner = QStringLiteral("Голосование с телефонов недоступно: порт 7123 занят.");
const QString kListenerBanner =
    QStringLiteral("Компьютеры учеников не могут голосовать: порт 5123 занят.");

struct ServersCase {
    const char* name;
    bool web, listener;  // running
};

void PrintTo(const ServersCase& c, std::ostream* os) {
    *os << c.name;
}

class BannersFor : public ClassScreenTest, public testing::WithParamInterface<ServersCase> {};

// A server that does not run is named in a red banner in the QR code's place; the code is
// gone while a banner shows, and comes back once both run.
TEST_P(BannersFor, BannerInsteadOfTheQrCode) {
    const ServersCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(QSize(1280, 720)));
    screen->SetServerStates({c.web, !c.web, 7123}, {c.listener, !c.listener, 5123});
    const QImage shot = screen->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QStringList names = AccessibleNames(screen.get());
    const bool banner = !c.web || !c.listener;

    EXPECT_EQ(names.contains(kWebBanner), !c.web);
    EXPECT_EQ(names.contains(kListenerBanner), !c.listener);
    EXPECT_EQ(names.contains(QStringLiteral("QR-код адреса для голосования")), !banner);
    EXPECT_EQ(DecodeQr(shot).isEmpty(), banner) << DecodeQr(shot).toStdString();
    // The phone address leads nowhere without the web server.
    EXPECT_EQ(names.contains(QString::fromStdString(url)), c.web);
    // Each banner is red, its text fits, and it lies where the QR code was.
    const QRect qrPlace = Find("QrCode")->geometry();
    int bannerPixels = 0;
    for (const char* name : {"WebBanner", "ListenerBanner"}) {
        auto* label = Find<QLabel>(name);
        if (!label->isVisible()) continue;
        EXPECT_TRUE(label->geometry().intersects(qrPlace)) << name;
        EXPECT_TRUE(screen->rect().contains(label->geometry())) << name;
        const QRect need = QFontMetrics(label->font())
                               .boundingRect(QRect(0, 0, label->contentsRect().width(), 100000),
                                             Qt::TextWordWrap | Qt::AlignCenter, label->text());
        EXPECT_LE(need.height(), label->contentsRect().height()) << name;
        EXPECT_GE(label->font().pixelSize(), 720 * 3 / 100) << name;
        const QImage part = Part(shot, name);
        EXPECT_GT(CountColour(part, kBannerRed), part.width() * part.height() / 2) << name;
        EXPECT_GT(CountColour(part, Qt::white), 100) << name << ": no text";
        bannerPixels += CountColour(part, kBannerRed);
    }
    EXPECT_EQ(CountColour(shot, kBannerRed), bannerPixels);
    EXPECT_EQ(bannerPixels > 0, banner);

    // Both running again: the code is back and decodes.
    screen->SetServerStates({true, false, 7123}, {true, false, 5123});
    const QImage back = screen->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(CountColour(back, kBannerRed), 0);
    EXPECT_EQ(DecodeQr(back), QString::fromStdString(url));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BannersFor,
    testing::Values(ServersCase{"BothRunning", true, true}, ServersCase{"NoWebServer", false, true},
                    ServersCase{"NoListener", true, false}, ServersCase{"Neither", false, false}),
    [](const testing::TestParamInfo<ServersCase>& info) { return std::string(info.param.name); });

// The screen opened from the real results window.
class FromResultsWindow : public test::ResultsWindowFixture {
protected:
    void SetUp() override {
        Start("TCPServerPort=0\nHTTPServerPort=0\nJoinHost=teacher-pc.local\n");
    }
};

// Ports taken by another program before start-up: one start-up error box naming each, and the
// class screen opened with F11 names every server that does not run, with its port.
struct TakenCase {
    const char* name;
    bool listenerTaken, webTaken;
};

void PrintTo(const TakenCase& c, std::ostream* os) {
    *os << c.name;
}

class PortTakenAtStart : public test::ResultsWindowFixture,
                         public testing::WithParamInterface<TakenCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(taken5.listen(QHostAddress::Any));
        ASSERT_TRUE(taken7.listen(QHostAddress::Any));
        const TakenCase& c = GetParam();
        Start("TCPServerPort=" + std::to_string(c.listenerTaken ? taken5.serverPort() : 0) +
              "\nHTTPServerPort=" + std::to_string(c.webTaken ? taken7.serverPort() : 0) + "\n");
    }
    QTcpServer taken5, taken7;
};

TEST_P(PortTakenAtStart, ClassScreenShowsTheBanner) {
    const TakenCase& c = GetParam();
    const QString port5 = QString::number(taken5.serverPort());
    const QString port7 = QString::number(taken7.serverPort());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].flagsOrSeconds, MB_OK | MB_ICONERROR);
    QStringList named;
    if (c.listenerTaken) named << QStringLiteral("Порт %1 уже занят другой программой.").arg(port5);
    if (c.webTaken) named << QStringLiteral("Порт %1 уже занят другой программой.").arg(port7);
    EXPECT_EQ(dialogs.boxes[0].message, named.join(QStringLiteral("\r\n")));
    // The other server runs all the same.
    EXPECT_EQ(server->Listener().Active(), !c.listenerTaken);
    EXPECT_EQ(server->Web().Active(), !c.webTaken);

    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_F11);
    ClassScreen* s = form->ClassScreenWindow();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s));
    const QStringList names = AccessibleNames(s);
    const QString webBanner =
        QStringLiteral("Голосование с телефонов недоступно: порт %1 занят.").arg(port7);
    const QString listenerBanner =
        QStringLiteral("Компьютеры учеников не могут голосовать: порт %1 занят.").arg(port5);
    EXPECT_EQ(names.contains(webBanner), c.webTaken) << names.join(u'|').toStdString();
    EXPECT_EQ(names.contains(listenerBanner), c.listenerTaken) << names.join(u'|').toStdString();
    EXPECT_EQ(names.filter(QStringLiteral("занят")).size(), named.size());
    EXPECT_FALSE(names.contains(QStringLiteral("QR-код адреса для голосования")));
    EXPECT_EQ(names.contains(s->JoinUrl()), !c.webTaken);
    const QImage shot = s->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(DecodeQr(shot).isEmpty());
    EXPECT_GT(CountColour(shot, kBannerRed), 10000);
}

INSTANTIATE_TEST_SUITE_P(Ports, PortTakenAtStart,
                         testing::Values(TakenCase{"VotePort", true, false},
                                         TakenCase{"WebPort", false, true},
                                         TakenCase{"Both", true, true}),
                         [](const testing::TestParamInfo<TakenCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(FromResultsWindow, ClosingTheResultsWindowEndsTheProgramWithTheScreenOpen) {
    ClassScreen* s = OpenWithF11();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->isVisible());
    // The program's own loop ends when its last window closes; the class screen must not
    // keep it running.
    dialogs.answer = IDYES;
    QTimer::singleShot(0, form.get(), [this] { form->close(); });
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    stuck.start(kWaitMs);
    EXPECT_EQ(QApplication::exec(), 0);
    stuck.stop();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(FromResultsWindow, MenuItemBelowTheOthersWithF11) {
    auto* n3 = form->findChild<QMenu*>(QStringLiteral("N3"));
    ASSERT_NE(n3, nullptr);
    const QList<QAction*> items = n3->actions();
    ASSERT_FALSE(items.isEmpty());
    // The last of the items before the later ones, which follow it in this order.
    const auto screenItem = std::find_if(items.begin(), items.end(), [](QAction* a) {
        return a->objectName() == QStringLiteral("miClassScreen");
    });
    ASSERT_NE(screenItem, items.end());
    QAction* last = *screenItem;
    QStringList after;
    for (qsizetype i = items.indexOf(last) + 1; i < items.size(); ++i)
        after << items[i]->objectName();
    EXPECT_EQ(after,
              (QStringList{"miLessonName", "miCloseVoting", "miCloseVotingIn", "miComments"}));
    EXPECT_EQ(last->text(), QStringLiteral("Экран для класса"));
    EXPECT_EQ(last->shortcut(), QKeySequence(Qt::Key_F11));
    EXPECT_TRUE(last->isVisible());
    // The items before it keep their order.
    QStringList names;
    for (QAction* a : items) names << a->objectName();
    EXPECT_EQ(names.indexOf(QStringLiteral("miClear")), 0);
    EXPECT_LT(names.indexOf(QStringLiteral("N2")), names.indexOf(QStringLiteral("miClassScreen")));
    EXPECT_EQ(form->ClassScreenWindow(), nullptr);
}

TEST_F(FromResultsWindow, OpensFullScreenClosesAloneAndReopensShown) {
    ClassScreen* s = OpenWithF11();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->windowTitle(), QStringLiteral("Вокстал (экран)"));
    EXPECT_TRUE(s->isFullScreen());
    EXPECT_EQ(s->geometry(), form->screen()->geometry());
    EXPECT_EQ(s->JoinUrl(),
              QStringLiteral("http://teacher-pc.local:%1/p").arg(server->Config().HTTPServerPort));
    EXPECT_FALSE(s->ResultsHidden());

    // F11 and Escape in it leave full screen; F11 enters it again.
    s->activateWindow();
    QTest::keyClick(s, Qt::Key_F11);
    EXPECT_FALSE(s->isFullScreen());
    EXPECT_LT(s->width(), form->screen()->geometry().width());
    QTest::keyClick(s, Qt::Key_F11);
    EXPECT_TRUE(s->isFullScreen());
    QTest::keyClick(s, Qt::Key_Escape);
    EXPECT_FALSE(s->isFullScreen());
    QTest::keyClick(s, Qt::Key_Escape);
    EXPECT_FALSE(s->isFullScreen());

    // Closing it closes only it, without the program's confirmation.
    QTest::keyClick(s, Qt::Key_H);
    EXPECT_TRUE(s->ResultsHidden());
    EXPECT_TRUE(s->close());
    EXPECT_FALSE(s->isVisible());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().message.toStdString();

    // Opened again: the same window, full screen, results shown.
    EXPECT_EQ(OpenWithF11(), s);
    EXPECT_TRUE(s->isVisible());
    EXPECT_TRUE(s->isFullScreen());
    EXPECT_FALSE(s->ResultsHidden());
}

TEST_F(FromResultsWindow, FollowsTheVotesOnTheWindowsRefresh) {
    ClassScreen* s = OpenWithF11();
    ASSERT_NE(s, nullptr);
    int formRefreshes = 0, screenRefreshes = 0;
    QObject::connect(form.get(), &TVoxtalSeverForm::ResultsShown, [&] { ++formRefreshes; });
    QObject::connect(s, &ClassScreen::ResultsShown, [&] { ++screenRefreshes; });

    // A flood from several threads: exact totals at the end, one class screen refresh per
    // refresh of the results window.
    constexpr int kThreads = 4, kPerThread = 2500;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            const char* grades[] = {"5", "4", "3", "5"};
            for (int i = 0; i < kPerThread; ++i)
                server->Core().RecordVote("PC", "10.0.0." + std::to_string(t + 1), grades[i % 4]);
        });
    for (auto& w : workers) w.join();
    const auto label = [&](const char* name) {
        return s->findChild<QLabel*>(QString::fromLatin1(name))->text();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return label("Total") == QStringLiteral("Голосов: 10000"); },
                                kWaitMs))
        << label("Total").toStdString();
    EXPECT_EQ(label("Count5"), QStringLiteral("5000"));
    EXPECT_EQ(label("Count4"), QStringLiteral("2500"));
    EXPECT_EQ(label("Count3"), QStringLiteral("2500"));
    EXPECT_EQ(screenRefreshes, formRefreshes);
    EXPECT_LT(screenRefreshes, 1000) << "not coalesced";

    // Hidden on the class screen, everything stays on the teacher's window.
    s->SetResultsHidden(true);
    server->Core().RecordVote("PC", "10.0.0.9", "4");
    EXPECT_TRUE(QTest::qWaitFor([&] { return label("Total") == QStringLiteral("Голосов: 10001"); },
                                kWaitMs));
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("Label4"))->text(), QStringLiteral("2501"));
    EXPECT_TRUE(form->findChild<QLabel*>(QStringLiteral("Label4"))->isVisible());
    EXPECT_TRUE(form->findChild<QWidget*>(QStringLiteral("PaintBox"))->isVisible());

    // Clearing the data reaches the class screen too.
    form->miClearClick();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return label("Total") == QStringLiteral("Голосов: 0"); }, kWaitMs));
}

}  // namespace
}  // namespace voxtal
