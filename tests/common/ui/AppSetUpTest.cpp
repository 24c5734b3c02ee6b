// The start-up both programs share: application name, window font, program icon and Qt's own
// texts in Russian.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QMessageBox>
#include <QWidget>

#include "CommonUnit.h"
#include "Resources.h"

namespace voxtal {
namespace {

TEST(SetUpApplication, NameFontAndIcon) {
    const QString name = QApplication::applicationName();
    const QFont font = QApplication::font();
    const QIcon icon = QApplication::windowIcon();

    SetUpApplication(QStringLiteral("VoxtalServer"), ServerIconPaths());
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("VoxtalServer"));
    EXPECT_EQ(QApplication::font().pixelSize(), 11);
    EXPECT_EQ(QApplication::font().family(), AppFont().family());
    // The font the windows get is Tahoma itself, not a stand-in of the font configuration.
    QWidget window;
    EXPECT_EQ(QFontInfo(window.font()).family(), QStringLiteral("Tahoma"));
    const QIcon set = QApplication::windowIcon();
    ASSERT_FALSE(set.isNull());
    EXPECT_EQ(set.availableSizes().size(), ServerIconPaths().size());
    // Qt's own texts in Russian, the interface language.
    EXPECT_EQ(QMessageBox(QMessageBox::Question, {}, {}, QMessageBox::Yes)
                  .button(QMessageBox::Yes)
                  ->text()
                  .remove(u'&'),
              QStringLiteral("Да"));
    LoadQtTranslations(QStringLiteral("xx"));  // none: back to Qt's English

    QApplication::setApplicationName(name);
    QApplication::setFont(font);
    QApplication::setWindowIcon(icon);
}

TEST(AppFont, CharacterHeightInPixels) {
    for (const int pixels : {11, 29, 6}) {
        const QFont font = AppFont(pixels);
        EXPECT_EQ(font.pixelSize(), pixels);
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Tahoma"));
    }
}

}  // namespace
}  // namespace voxtal
