// The standard message box: buttons, results and how it shows its text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <functional>
#include <utility>

#include "CommonUnit.h"
#include "DialogAnswers.h"
#include "MessageOKUnit.h"

namespace voxtal {
namespace {

using test::WithModal;

// The button a click on each standard button returns, as the callers expect them.
TEST(AppMessageBox, ButtonsAndResults) {
    // Each case shows a box with the given MB_ flags, clicks one standard button and expects the
    // matching ID result.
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
        // The first callback acts on the box while it is shown; the second shows it, and its
        // return value becomes the result.
        const int result = WithModal<QMessageBox>(
            [&](QMessageBox* box) { box->button(c.click)->click(); },
            [&] { return AppMessageBox(QStringLiteral("Текст"), QStringLiteral("К"), c.flags); });
        EXPECT_EQ(result, c.result) << c.flags;
    }
}

// The retry box names its buttons as the caller asks; closing it without a button gives up.
TEST(AppMessageBox, RetryBoxWithTheCallersButtonTexts) {
    // With two caller texts, the retry box shows exactly those on its buttons. Retry gives
    // IDRETRY, while Cancel and closing the box both give IDCANCEL.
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
                // Button texts are read inside the callback, while the box is still shown.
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
        // Sorted so that the order of the buttons in the box does not matter.
        texts.sort();
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Выйти без сохранения"),
                                      QStringLiteral("Повторить")}));
    }
}

// Qt's own button texts follow the interface language, and the boxes answer as before.
TEST(QtTranslations, ButtonTextsInTheLanguage) {
    // LoadQtTranslations reports whether a translation for the language was found. The "xx" case
    // comes last and leaves Qt's English in place after this test.
    const struct {
        const char* language;
        bool found;
        const char16_t *yes, *no, *save;
    } cases[] = {
        {"ru", true, u"Да", u"Нет", u"Сохранить"},
        {"de", true, u"Ja", u"Nein", u"Speichern"},
        {"xx", false, u"Yes", u"No", u"Save"},  // none: Qt's English
    };
    // Drops the '&' that marks a mnemonic in a button text.
    const auto shown = [](QAbstractButton* b) { return b->text().remove(u'&'); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(LoadQtTranslations(QString::fromLatin1(c.language)), c.found);
        // A plain button box shows that the translation reaches beyond message boxes.
        QDialogButtonBox buttons(QDialogButtonBox::Save);
        EXPECT_EQ(shown(buttons.button(QDialogButtonBox::Save)), QString::fromUtf16(c.save));
        // Whatever the labels read, Yes still answers IDYES and No answers IDNO.
        for (const auto& [click, result] :
             {std::pair(QMessageBox::Yes, IDYES), std::pair(QMessageBox::No, IDNO)}) {
            const int answer = WithModal<QMessageBox>(
                [&](QMessageBox* box) {
                    EXPECT_EQ(shown(box->button(QMessageBox::Yes)), QString::fromUtf16(c.yes));
                    EXPECT_EQ(shown(box->button(QMessageBox::No)), QString::fromUtf16(c.no));
                    box->button(click)->click();
                },
                [&] {
                    return AppMessageBox(QStringLiteral("Текст"), QStringLiteral("К"),
                                         MB_YESNO | MB_ICONQUESTION);
                });
            EXPECT_EQ(answer, result);
        }
    }
}

// A text from outside (an error naming a file) is shown as it stands, never as markup.
TEST(AppMessageBox, TextIsPlainText) {
    // Holds tags, quotes and an entity that must all come back as written.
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
            // The dialog's text is looked up as the QLabel with the object name "Text".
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
