// The client program's window and boxes with the English interface.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <memory>
#include <string>

#include "EnglishSupport.h"
#include "VoxtalClient.h"

namespace voxtal {
namespace {

using namespace l10n_test;

// Writes Config.ini into dir before the form exists, and hands the form a callback that sets
// DirForConfig to that folder; the folder is captured by value, so the callback does not depend on
// the caller's string.
std::unique_ptr<TVoxtalClientForm> ClientWindow(const test::ScratchDir& dir,
                                                const std::string& settings) {
    WriteSettings(dir, settings);
    const std::string folder = dir.Path();
    return std::make_unique<TVoxtalClientForm>(nullptr,
                                               [folder](TConfig& c) { c.DirForConfig = folder; });
}

const Surface kClientSurfaces[] = {
    {"ClientWindowAndItsBoxes",
     [](test::ScopedDialogAnswers& dialogs, const test::ScratchDir& dir) {
         // The port comes from test::ClosedPort, so the click on Image_M4 reaches no server and
         // raises the error box that the dialog answers record.
         auto form =
             ClientWindow(dir, "TCPServerPort=" + std::to_string(test::ClosedPort()) + "\n");
         QTest::mouseClick(form->findChild<ClickImage*>(QStringLiteral("Image_M4")), Qt::LeftButton,
                           {}, QPoint(64, 64));                       // no server: the error box
         form->findChild<QAction*>(QStringLiteral("N6"))->trigger();  // the about box
         dialogs.answer = IDNO;
         form->close();
         // Texts are gathered after close(), so the form's own texts and every recorded box, from
         // the error box on, end up in one list.
         QStringList texts = TextsOf(form.get());
         texts << TextsOf(dialogs);
         return texts;
     }},
    {"ClientThanksBox",
     [](test::ScopedDialogAnswers& dialogs, const test::ScratchDir& dir) {
         // The fake server answers "OK\r\n", so the click on Image_M5 counts a vote and the thanks
         // box should be the only box recorded.
         test::FakeServer server({"OK\r\n", false, {}});
         auto form = ClientWindow(dir, "TCPServerPort=" + std::to_string(server.Port()) + "\n");
         QTest::mouseClick(form->findChild<ClickImage*>(QStringLiteral("Image_M5")), Qt::LeftButton,
                           {}, QPoint(64, 64));
         EXPECT_EQ(dialogs.boxes.size(), 1u);
         return TextsOf(dialogs);
     }},
};

// Each generated test is named after its surface, so a failure names the surface whose text holds
// a Russian letter.
INSTANTIATE_TEST_SUITE_P(ClientSurfaces, EnglishInterface, testing::ValuesIn(kClientSurfaces),
                         [](const testing::TestParamInfo<Surface>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace voxtal
