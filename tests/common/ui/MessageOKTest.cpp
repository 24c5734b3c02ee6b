// The self-closing message box: layout, the ways it closes and its countdown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>

#include "DialogAnswers.h"
#include "MessageOKUnit.h"
#include "Slowdown.h"

namespace voxtal {
namespace {

// Runs ShowMessageOK and hands the box, once it is up, to act (on the window thread, inside
// the box's own loop). act must not block; it may schedule more work.
int32_t WithBox(const QString& caption, const QString& message, int32_t seconds,
                const std::function<void(QDialog*)>& act) {
    return test::WithModal<QDialog>(act, [&] { return ShowMessageOK(caption, message, seconds); });
}

QWidget* Child(QDialog* box, const char* name) {
    auto* w = box->findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

TEST(ShowMessageOK, LayoutAndLook) {
    struct Place {
        const char* name;
        QRect geometry;  // relative to the box's client area
    };
    const Place places[] = {
        {"Panel1", {0, 77, 343, 40}},
        {"BitBtn1", {240, 85, 93, 25}},
        {"Image1", {10, 3, 48, 71}},
        {"Text", {71, 10, 262, 57}},
    };
    QImage shot;
    const int32_t result =
        WithBox(QStringLiteral("Заголовок"), QStringLiteral("Текст"), 30, [&](QDialog* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Заголовок"));
            EXPECT_EQ(box->size(), QSize(343, 117));
            EXPECT_EQ(box->minimumSize(), box->maximumSize());
            EXPECT_FALSE(box->windowFlags() &
                         (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
            for (const Place& p : places) {
                QWidget* w = Child(box, p.name);
                if (!w) continue;
                EXPECT_EQ(QRect(w->mapTo(box, QPoint(0, 0)), w->size()), p.geometry) << p.name;
            }
            auto* button = qobject_cast<QPushButton*>(Child(box, "BitBtn1"));
            EXPECT_EQ(button->text(), QStringLiteral("OK"));
            EXPECT_TRUE(button->isDefault());
            EXPECT_FALSE(button->icon().isNull());
            EXPECT_EQ(box->focusWidget(), button);
            for (QWidget* w : box->findChildren<QWidget*>())
                if (w != button) {
                    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->objectName().toStdString();
                }
            EXPECT_FALSE(qobject_cast<QLabel*>(Child(box, "Image1"))->pixmap().isNull());
            shot = box->grab().toImage();
            box->close();
        });
    EXPECT_EQ(result, 2);
    ASSERT_FALSE(shot.isNull());
    // White above the strip, the grey button face in it.
    EXPECT_EQ(shot.pixelColor(200, 3), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(5, 110), QApplication::palette().color(QPalette::Button));
}

TEST(ShowMessageOK, TextLines) {
    struct Case {
        QString message;
        int lines;
    };
    const Case cases[] = {
        {QStringLiteral("Первая.\r\nВторая.\r\nТретья."), 3},
        {QStringLiteral("Одна строка."), 1},
    };
    for (const Case& c : cases) {
        WithBox(QStringLiteral("К"), c.message, 30, [&](QDialog* box) {
            auto* text = qobject_cast<QLabel*>(Child(box, "Text"));
            EXPECT_EQ(text->text().split(u'\n').size(), c.lines);
            EXPECT_FALSE(text->text().contains(u'\r'));
            box->close();
        });
    }
    // A text too long for the label is cut off: neither the label nor the box grows.
    const QString longText = QStringLiteral("слово ").repeated(200);
    WithBox(QStringLiteral("К"), longText, 30, [&](QDialog* box) {
        EXPECT_EQ(box->size(), QSize(343, 117));
        EXPECT_EQ(Child(box, "Text")->size(), QSize(262, 57));
        box->close();
    });
}

// How the box is closed decides the result; Escape does not close it.
TEST(ShowMessageOK, Results) {
    struct Case {
        const char* what;
        std::function<void(QDialog*)> act;
        int32_t result;
    };
    // Keys go where the keyboard focus is: the OK button.
    const auto focus = [](QDialog* box) -> QWidget* {
        return box->focusWidget() ? box->focusWidget() : box;
    };
    const Case cases[] = {
        {"Enter", [&](QDialog* box) { QTest::keyClick(focus(box), Qt::Key_Return); }, 1},
        {"keypad Enter",
         [&](QDialog* box) { QTest::keyClick(focus(box), Qt::Key_Enter, Qt::KeypadModifier); }, 1},
        {"Space", [&](QDialog* box) { QTest::keyClick(focus(box), Qt::Key_Space); }, 1},
        {"click on OK",
         [](QDialog* box) {
             QTest::mouseClick(box->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
         },
         1},
        {"close button", [](QDialog* box) { box->close(); }, 2},
        {"Escape, then the close button",
         [&](QDialog* box) {
             QTest::keyClick(focus(box), Qt::Key_Escape);
             QTest::keyClick(box, Qt::Key_Escape);
             // Still open after the keys have been handled; then closed through the title bar.
             EXPECT_TRUE(box->isVisible());
             QTimer::singleShot(0, box, [box] { box->close(); });
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WithBox(QStringLiteral("К"), QStringLiteral("Т"), 30, c.act), c.result);
    }
}

// A box given N seconds closes itself at the (N + 1)-th tick, about N + 1 seconds after it
// appeared, with the result 2.
TEST(ShowMessageOK, Countdown) {
    struct Case {
        int32_t seconds;
        int ticks;
    };
    const Case cases[] = {{0, 1}, {-3, 1}, {1, 2}, {5, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " seconds");
        std::unique_ptr<QSignalSpy> ticks;
        QElapsedTimer clock;
        clock.start();
        const int32_t result =
            WithBox(QStringLiteral("К"), QStringLiteral("Т"), c.seconds, [&](QDialog* box) {
                auto* timer = box->findChild<QTimer*>(QStringLiteral("Timer1"));
                ASSERT_NE(timer, nullptr);
                EXPECT_EQ(timer->interval(), 1000);
                EXPECT_TRUE(timer->isActive());
                ticks = std::make_unique<QSignalSpy>(timer, &QTimer::timeout);
            });
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(result, 2);
        ASSERT_TRUE(ticks);
        EXPECT_EQ(ticks->count(), c.ticks);
        // Loose bounds: the tick count above is the exact check.
        EXPECT_GE(elapsed, c.ticks * 1000 - 100);
        EXPECT_LT(elapsed, c.ticks * 1000 + test::ScaledMs(2000));
    }
}

TEST(ShowMessageOK, HookReplacesTheBox) {
    QString seen;
    SetShowMessageOKHook([&](const QString& caption, const QString& message, int32_t seconds) {
        seen = caption + u'|' + message + u'|' + QString::number(seconds);
        return 1;
    });
    EXPECT_EQ(ShowMessageOK(QStringLiteral("a"), QStringLiteral("b"), 7), 1);
    SetShowMessageOKHook({});
    EXPECT_EQ(seen, QStringLiteral("a|b|7"));
}

}  // namespace
}  // namespace voxtal
