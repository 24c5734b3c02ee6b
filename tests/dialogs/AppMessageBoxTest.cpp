// The standard message box: buttons, results and how it shows its text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <functional>

#include "CommonUnit.h"
#include "DialogAnswers.h"
#include "MessageOKUnit.h"

namespace voxtal {
namespace {

using test::WithModal;

// The button a click on each standard button returns, as the callers expect them.
TEST(AppMessageBox, ButtonsAndResults) {
    const struct {
        uint32_t flags;
        QMessageBox::StandardButton click;
        int result;
    } cases[] = {
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes, IDYES},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO},
        {MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK},
    };
    for (const auto& c : cases) {
        const int result = WithModal<QMessageBox>(
            [&](QMessageBox* box) { box->button(c.click)->click(); },
            [&] { return AppMessageBox(QStringLiteral("Текст"), QStringLiteral("К"), c.flags); });
        EXPECT_EQ(result, c.result) << c.flags;
    }
}

// The retry box names its buttons as the caller asks; closing it without a button gives up.
TEST(AppMessageBox, RetryBoxWithTheCallersButtonTexts) {
    const struct {
        const char* title;
        std::function<void(QMessageBox*)> act;
        int result;
    } cases[] = {
        {"Повторить", [](QMessageBox* b) { b->button(QMessageBox::Retry)->click(); }, IDRETRY},
        {"Выйти без сохранения", [](QMessageBox* b) { b->button(QMessageBox::Cancel)->click(); },
         IDCANCEL},
        {"closed", [](QMessageBox* b) { b->reject(); }, IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        QStringList texts;
        const int result = WithModal<QMessageBox>(
            [&](QMessageBox* box) {
                for (QAbstractButton* b : box->buttons()) texts << b->text();
                c.act(box);
            },
            [&] {
                return AppMessageBox(
                    QStringLiteral("Текст"), QStringLiteral("Ошибка!"),
                    MB_RETRYCANCEL | MB_ICONERROR,
                    {QStringLiteral("Повторить"), QStringLiteral("Выйти без сохранения")});
            });
        EXPECT_EQ(result, c.result);
        texts.sort();
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Выйти без сохранения"),
                                      QStringLiteral("Повторить")}));
    }
}

// A text from outside (an error naming a file) is shown as it stands, never as markup.
TEST(AppMessageBox, TextIsPlainText) {
    const QString text = QStringLiteral("Нет файла \"<b>a&amp;b</b>.ini\"");
    WithModal<QMessageBox>(
        [&](QMessageBox* box) {
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->text(), text);
            box->button(QMessageBox::Ok)->click();
        },
        [&] { return AppMessageBox(text, QStringLiteral("Ошибка!"), MB_OK | MB_ICONERROR); });
}

TEST(ShowMessageOK, TextIsPlainText) {
    const QString text = QStringLiteral("<i>курсив</i> &lt;");
    WithModal<QDialog>(
        [&](QDialog* box) {
            auto* label = box->findChild<QLabel*>(QStringLiteral("Text"));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_EQ(label->text(), text);
            box->close();
        },
        [&] { return ShowMessageOK(QStringLiteral("К"), text, 30); });
}

}  // namespace
}  // namespace voxtal
