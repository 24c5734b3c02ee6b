// The client with TCPServerHost=auto: what the status bar says, when the dialog "Выбор сервера"
// opens, what it lists and where the vote goes, with the services the network reports played
// by the test. The real browser is used where there is no bus (the search unavailable).
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DialogAnswers.h"
#include "Discovery.h"
#include "FakeServer.h"
#include "ScratchDir.h"
#include "ServerChooser.h"
#include "ServerSearch.h"
#include "Slowdown.h"
#include "VoxtalClient.h"

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace voxtal {
namespace {

using test::FakeServer;

constexpr int kWaitMs = static_cast<int>(10000 * test::kSlowdown);

// Plays the services the network reports. SetUp's makeSource hook builds it with the case's
// availability and early services, and the "seen" step pushes later lists through Set. Start does
// nothing, so no service appears unless the test supplies it.
class FakeSource : public ServerSource {
public:
    void Start() override {}
    bool Available() const override { return available; }
    std::vector<ServerAddress> Services() const override { return services; }
    // Replaces the list before emitting Changed, so anything that reads Services() in response to
    // the signal already gets the new list.
    void Set(std::vector<ServerAddress> list) {
        services = std::move(list);
        emit Changed();
    }

    // Read through Available(); the SearchUnavailable case sets it false and expects the
    // "Автоматический поиск недоступен" status and message.
    bool available = true;
    std::vector<ServerAddress> services;
};

// One scripted action or check. op picks the branch in Run. arg is expanded by Expand for the text
// comparisons, while the "chooser", "manual", "error", "selected", "pick", "seen" and "votes"
// branches use the raw string.
struct Step {
    std::string op;
    std::string arg;
};

// available goes to FakeSource::available and early becomes its first service list. last is stored
// with SaveLastServer before the form exists; "manual:A" stores A's address with an empty name,
// like a typed address.
struct ChoiceCase {
    const char* title;
    bool available;
    std::string early;  // services seen from the start: letters of the servers below
    std::string last;   // the last choice: a letter, "manual:A", or none
    std::vector<Step> steps;
};

// Makes gtest print the case title instead of the raw bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.title;
}

// Compared literally with label texts, so any change to the wording in the client must be mirrored
// here.
const QString kSearching = QStringLiteral("Поиск сервера учителя…");
const QString kNotFound = QStringLiteral("Сервер учителя не найден");
const QString kUnavailable = QStringLiteral("Автоматический поиск недоступен");
const QString kNotInNetwork = QStringLiteral("Сервер учителя не найден в этой сети.");

// Runs each ChoiceCase as a script against one freshly built form. Fields are built in declaration
// order and destroyed in reverse, so form_, declared last, goes first, while the fake servers and
// the scratch folder still exist.
class ServerChoiceTest : public testing::TestWithParam<ChoiceCase> {
protected:
    void SetUp() override {
        // Deletes last-server.ini in the application's config location before each case. Script's
        // SaveLastServer, if any, then runs on top of that.
        QFile::remove(QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                          .filePath(QStringLiteral("last-server.ini")));
        dir_.WriteFile("Config.ini", "[Voxtal]\nTCPServerHost=auto\n");
        // GetParam is read only when the form asks for a source. The raw pointer kept in source_
        // stays usable only as long as whoever received the unique_ptr keeps the source alive.
        SearchHooks().makeSource = [this] {
            auto source = std::make_unique<FakeSource>();
            source->available = GetParam().available;
            source->services = Servers(GetParam().early);
            source_ = source.get();
            return source;
        };
        // deadlineMs is zeroed before any form is built. The "deadline" step then only waits for
        // the form's SearchDeadline timer to stop.
        SearchHooks().deadlineMs = 0;
    }
    // Resets every hook to its default, so the fake source and the zero deadline do not reach
    // tests outside this fixture, such as the fixed-host test that uses the real browser.
    void TearDown() override { SearchHooks() = {}; }

    // A: "Кабинет 12", B: "Кабинет 14", C: "Кабинет 20" (nobody listens there); "A@B" is A
    // seen at B's address.
    ServerAddress Server(const std::string& letter) const {
        // "A@B" has A's name but b_'s port, which lets a script show A moving to another address.
        // The comparisons are exact, so their order does not matter.
        if (letter == "A@B") return {QStringLiteral("Кабинет 12"), "127.0.0.1", b_.Port()};
        if (letter == "A") return {QStringLiteral("Кабинет 12"), "127.0.0.1", a_.Port()};
        if (letter == "B") return {QStringLiteral("Кабинет 14"), "127.0.0.1", b_.Port()};
        // Every letter that is not A, A@B or B, including C, gets "Кабинет 20" on closedPort_,
        // where nothing accepts.
        return {QStringLiteral("Кабинет 20"), "127.0.0.1", closedPort_};
    }
    std::vector<ServerAddress> Servers(const std::string& letters) const {
        // Splits on commas and skips empty parts, so "" gives no servers and "A,,B" gives two.
        std::vector<ServerAddress> list;
        for (const QString& l : QString::fromStdString(letters).split(u',', Qt::SkipEmptyParts))
            list.push_back(Server(l.toStdString()));
        return list;
    }
    // "%A" and the like become the server's host:port, "%Aname" its name.
    QString Expand(const std::string& text) const {
        QString s = QString::fromStdString(text);
        for (const char* l : {"A", "B", "C"}) {
            const ServerAddress a = Server(l);
            // In QString::arg the first '%' is not followed by a digit, so it stays literal and
            // "%%1name" with "A" gives "%Aname".
            s.replace(QStringLiteral("%%1name").arg(QLatin1String(l)), a.name);
            s.replace(QStringLiteral("%%1").arg(QLatin1String(l)),
                      QStringLiteral("%1:%2").arg(a.host).arg(a.port));
        }
        return s;
    }

    QString Status() const {
        return form_->findChild<QLabel*>(QStringLiteral("StatusText"))->text();
    }
    // Looks a child up by object name inside the open chooser. When no chooser is open, it records
    // a non-fatal failure and returns nullptr.
    template <class T>
    T* InChooser(const char* name) const {
        EXPECT_NE(form_->Chooser(), nullptr) << "the dialog is not open";
        return form_->Chooser() ? form_->Chooser()->findChild<T*>(QLatin1String(name)) : nullptr;
    }

    // Each branch either acts on the form or checks it. A failed ASSERT only leaves Run, which is
    // why Script checks HasFatalFailure after each step.
    void Run(const Step& step) {
        SCOPED_TRACE(step.op + " " + step.arg);
        const QString arg = Expand(step.arg);
        if (step.op == "status") {
            EXPECT_EQ(Status(), arg);
        } else if (step.op == "deadline") {
            auto* timer = form_->findChild<QTimer*>(QStringLiteral("SearchDeadline"));
            ASSERT_NE(timer, nullptr);
            // Waits up to kWaitMs for SearchDeadline to become inactive. The ASSERT stops the case
            // if it never does, because later steps depend on the search having ended.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, kWaitMs));
        } else if (step.op == "chooser") {
            EXPECT_EQ(form_->Chooser() != nullptr, step.arg == "open");
        } else if (step.op == "message") {
            auto* label = InChooser<QLabel>("Message");
            ASSERT_NE(label, nullptr);
            // A hidden label counts as empty text, so an empty expected message means hidden or
            // blank.
            EXPECT_EQ(label->isVisibleTo(form_->Chooser()) ? label->text() : QString(), arg);
        } else if (step.op == "rows") {
            auto* list = InChooser<QListWidget>("Servers");
            ASSERT_NE(list, nullptr);
            QStringList rows;
            for (int i = 0; i < list->count(); ++i)
                rows << list->item(i)->text() +
                            (list->item(i)->flags() & Qt::ItemIsEnabled ? "" : " [off]");
            EXPECT_EQ(rows.join(u'|'), arg);
        } else if (step.op == "selected") {
            auto* list = InChooser<QListWidget>("Servers");
            ASSERT_NE(list, nullptr);
            // std::stoi on the raw arg, so the script must give a row number such as "1".
            EXPECT_EQ(list->currentRow(), std::stoi(step.arg));
        } else if (step.op == "manual") {
            auto* field = InChooser<QLineEdit>("Address");
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->isVisibleTo(form_->Chooser()), step.arg == "open");
        } else if (step.op == "click") {
            // Clicks the Image_M5 picture at (64,64). The following "votes" step checks where, if
            // anywhere, this sent a vote.
            QTest::mouseClick(form_->findChild<ClickImage*>(QStringLiteral("Image_M5")),
                              Qt::LeftButton, {}, QPoint(64, 64));
        } else if (step.op == "menu") {
            // The NServer action exists only with TCPServerHost=auto, as the fixed-host test
            // checks.
            form_->findChild<QAction*>(QStringLiteral("NServer"))->trigger();
        } else if (step.op == "pick") {
            auto* list = InChooser<QListWidget>("Servers");
            ASSERT_NE(list, nullptr);
            list->setCurrentRow(std::stoi(step.arg));
            InChooser<QPushButton>("Choose")->click();
        } else if (step.op == "type") {
            // Opens manual entry, types the expanded text and presses Choose. In
            // ManualEntryWrongThenRight a refused text leaves the chooser open, so the next "type"
            // reuses it.
            InChooser<QPushButton>("Manual")->click();
            InChooser<QLineEdit>("Address")->setText(arg);
            InChooser<QPushButton>("Choose")->click();
        } else if (step.op == "error") {
            auto* label = InChooser<QLabel>("AddressError");
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->isVisibleTo(form_->Chooser()), step.arg == "shown");
        } else if (step.op == "cancel") {
            InChooser<QPushButton>("Cancel")->click();
        } else if (step.op == "seen") {
            // Goes through FakeSource::Set, so the form receives Changed as it would when the
            // network's list changes.
            source_->Set(Servers(step.arg));
        } else if (step.op == "votes") {
            // "A" or "B": one vote there and none elsewhere; "none": nothing sent.
            const std::size_t toA = step.arg == "A", toB = step.arg == "B";
            if (toA) a_.WaitForConnections(1);
            if (toB) b_.WaitForConnections(1);
            EXPECT_EQ(a_.Accepted(), toA);
            EXPECT_EQ(b_.Accepted(), toB);
        } else if (step.op == "remembered") {
            const std::optional<ServerAddress> last = LoadLastServer();
            ASSERT_TRUE(last.has_value());
            EXPECT_EQ(QStringLiteral("%1 %2:%3").arg(last->name, last->host).arg(last->port), arg);
        } else {
            FAIL() << "unknown step";
        }
    }

    // Both answer "OK\r\n" and keep the connection open. Each counts its accepted connections for
    // the "votes" step.
    FakeServer a_{{"OK\r\n", false, {}}};
    FakeServer b_{{"OK\r\n", false, {}}};
    test::ScratchDir dir_;
    test::ScopedDialogAnswers dialogs_;
    FakeSource* source_ = nullptr;
    // A port with nothing listening, given to server C, so choosing C can never reach a server.
    const uint16_t closedPort_ = test::ClosedPort();
    std::unique_ptr<TVoxtalClientForm> form_;
};

TEST_P(ServerChoiceTest, Script) {
    const ChoiceCase& c = GetParam();
    // rfind at position 0 is a prefix test. substr(7) skips "manual:", so "manual:A" stores A's
    // host and port with the name cleared.
    if (c.last.rfind("manual:", 0) == 0) {
        ServerAddress manual = Server(c.last.substr(7));
        manual.name.clear();
        SaveLastServer(manual);
    } else if (!c.last.empty()) {
        SaveLastServer(Server(c.last));
    }
    const std::string folder = dir_.Path();
    // Built only after the last server is saved and SetUp has installed the hooks. The callback
    // points DirForConfig at the scratch folder, where Config.ini asks for auto.
    form_ = std::make_unique<TVoxtalClientForm>(nullptr,
                                                [folder](TConfig& t) { t.DirForConfig = folder; });
    form_->show();
    for (const Step& step : c.steps) {
        Run(step);
        // Stops the script at the first fatal failure, so later steps do not act on a missing
        // dialog or widget.
        if (HasFatalFailure()) return;
    }
}

// The name generator returns each title, so titles must stay unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerChoiceTest,
    testing::Values(ChoiceCase{"NoneFound",
                               true,
                               "",
                               "",
                               {{"status", kSearching.toStdString()},
                                {"deadline", ""},
                                {"status", kNotFound.toStdString()},
                                {"chooser", "closed"},
                                {"click", ""},
                                {"votes", "none"},
                                {"chooser", "open"},
                                {"message", kNotInNetwork.toStdString()},
                                {"manual", "open"},
                                {"type", "127.0.0.1"},  // a bare host keeps TCPServerPort (5123)
                                {"status", "127.0.0.1:5123"},
                                {"remembered", " 127.0.0.1:5123"}}},
                    ChoiceCase{"OneFoundIsUsed",
                               true,
                               "A",
                               "",
                               {{"status", kSearching.toStdString()},
                                {"deadline", ""},
                                {"status", "%A"},
                                {"chooser", "closed"},
                                {"click", ""},
                                {"votes", "A"},
                                {"remembered", "%Aname %A"}}},
                    ChoiceCase{"TwoFoundOpenTheChooser",
                               true,
                               "A,B",
                               "",
                               {{"deadline", ""},
                                {"chooser", "open"},
                                {"status", kNotFound.toStdString()},
                                {"message", ""},
                                {"rows", "%Aname — %A|%Bname — %B"},
                                {"pick", "1"},
                                {"chooser", "closed"},
                                {"status", "%B"},
                                {"click", ""},
                                {"votes", "B"}}},
                    ChoiceCase{"LastUsedIsUsedAndPreselected",
                               true,
                               "A,B",
                               "B",
                               {{"status", "%B"},
                                {"deadline", ""},
                                {"chooser", "closed"},
                                {"menu", ""},
                                {"rows", "%Aname — %A|%Bname — %B (в прошлый раз)"},
                                {"selected", "1"},
                                {"cancel", ""},
                                {"click", ""},
                                {"votes", "B"}}},
                    ChoiceCase{
                        "LastUsedNotSeenIsNeverUsedBlindly",
                        true,
                        "A,B",
                        "C",
                        {{"deadline", ""},
                         {"chooser", "open"},
                         {"rows",
                          "%Aname — %A|%Bname — %B|%Cname — %C (в прошлый раз, не найден) [off]"},
                         {"seen", "A,B,C"},
                         {"rows", "%Aname — %A|%Bname — %B|%Cname — %C (в прошлый раз)"},
                         {"status", "%C"}}},
                    ChoiceCase{"ServerAppearingLaterIsUsed",
                               true,
                               "",
                               "",
                               {{"deadline", ""},
                                {"status", kNotFound.toStdString()},
                                {"seen", "A"},
                                {"status", "%A"},
                                {"chooser", "closed"},
                                {"click", ""},
                                {"votes", "A"}}},
                    ChoiceCase{"ChosenServerIsFollowedToItsNewAddress",
                               true,
                               "A",
                               "",
                               {{"deadline", ""},
                                {"status", "%A"},
                                {"seen", "A@B"},
                                {"status", "%B"},
                                {"click", ""},
                                {"votes", "B"},
                                {"remembered", "%Aname %B"}}},
                    ChoiceCase{"SearchUnavailable",
                               false,
                               "",
                               "",
                               {{"status", kUnavailable.toStdString()},
                                {"deadline", ""},
                                {"status", kUnavailable.toStdString()},
                                {"chooser", "closed"},
                                {"click", ""},
                                {"votes", "none"},
                                {"message", kUnavailable.toStdString()},
                                {"manual", "open"}}},
                    ChoiceCase{"RememberedManualAddressUsedAtOnce",
                               false,
                               "",
                               "manual:A",
                               {{"status", "%A"}, {"click", ""}, {"votes", "A"}}},
                    ChoiceCase{"ManualEntryWrongThenRight",
                               true,
                               "",
                               "",
                               {{"deadline", ""},
                                {"click", ""},
                                {"type", "127.0.0.1:0"},
                                {"error", "shown"},
                                {"chooser", "open"},
                                {"type", "127.0.0.1:65536"},
                                {"chooser", "open"},
                                {"type", ":5123"},
                                {"chooser", "open"},
                                {"type", "host:12x"},
                                {"chooser", "open"},
                                {"type", "%A"},
                                {"chooser", "closed"},
                                {"status", "%A"},
                                {"click", ""},
                                {"votes", "A"}}},
                    ChoiceCase{"CancelChoosesNothingAndTheNextClickAsksAgain",
                               true,
                               "A,B",
                               "",
                               {{"deadline", ""},
                                {"chooser", "open"},
                                {"cancel", ""},
                                {"chooser", "closed"},
                                {"status", kNotFound.toStdString()},
                                {"click", ""},
                                {"votes", "none"},
                                {"chooser", "open"},
                                {"rows", "%Aname — %A|%Bname — %B"}}}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.title; });

// With an address written, or none (the default), nothing searches: no client of the mDNS
// daemon, no "Сервер…", the status bar as always.
TEST(ServerChoiceFixedHostTest, NoSearchWithoutAuto) {
    for (const char* settings : {"", "TCPServerHost=teacher-pc\n"}) {
        SCOPED_TRACE(settings);
        test::ScratchDir dir;
        dir.WriteFile("Config.ini", std::string("[Voxtal]\n") + settings);
        // Counted around the construction alone, so clients made by earlier tests do not matter.
        const int before = discovery::AvahiSession::ClientsMade();
        const std::string folder = dir.Path();
        TVoxtalClientForm form(nullptr, [folder](TConfig& t) { t.DirForConfig = folder; });
        EXPECT_EQ(discovery::AvahiSession::ClientsMade(), before);
        EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("NServer")), nullptr);
        EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("StatusText"))->text(),
                  *settings ? QStringLiteral("teacher-pc:5123") : QStringLiteral("127.0.0.1:5123"));
    }
    // The same window with "auto" does talk to the daemon (here there is none: unavailable).
    test::ScratchDir dir;
    dir.WriteFile("Config.ini", "[Voxtal]\nTCPServerHost=auto\n");
    const int before = discovery::AvahiSession::ClientsMade();
    const std::string folder = dir.Path();
    TVoxtalClientForm form(nullptr, [folder](TConfig& t) { t.DirForConfig = folder; });
    // Only a rise is required, not a specific number of clients.
    EXPECT_GT(discovery::AvahiSession::ClientsMade(), before);
    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("StatusText"))->text(), kUnavailable);
    EXPECT_NE(form.findChild<QAction*>(QStringLiteral("NServer")), nullptr);
}

// A null host means the text must be refused; port is then not checked.
struct AddressCase {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
};

class ManualAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(ManualAddressTest, Parsed) {
    // 5123 is the port used when the text names only a host.
    const auto parsed = ParseManualAddress(QString::fromUtf8(GetParam().text), 5123);
    if (GetParam().host == nullptr) {
        EXPECT_FALSE(parsed.has_value());
        return;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->host, QString::fromUtf8(GetParam().host));
    EXPECT_EQ(parsed->port, GetParam().port);
    // A typed address never carries a name, whatever the text.
    EXPECT_TRUE(parsed->name.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ManualAddressTest,
    testing::Values(AddressCase{"teacher-pc", "teacher-pc", 5123},
                    AddressCase{" 192.168.1.10:5124 ", "192.168.1.10", 5124},
                    AddressCase{"teacher-pc.local:1", "teacher-pc.local", 1},
                    AddressCase{"h:65535", "h", 65535}, AddressCase{"h:65536", nullptr, 0},
                    AddressCase{"h:0", nullptr, 0}, AddressCase{"h:", nullptr, 0},
                    AddressCase{":80", nullptr, 0}, AddressCase{"", nullptr, 0},
                    AddressCase{"h:-1", nullptr, 0}, AddressCase{"h:+80", nullptr, 0},
                    AddressCase{"a b", nullptr, 0}, AddressCase{"::1", nullptr, 0}));

}  // namespace
}  // namespace voxtal
