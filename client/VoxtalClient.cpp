/*
 * Builds the main window: three grade pictures, a File and a Help menu, and a status bar. It also
 * decides where votes go. The constructor builds the widgets and then FormCreate loads the
 * settings. The status bar then shows either the fixed host:port or, for an "auto" host, the state
 * of a server search. That search ties ServerSearch, a ServerSource and a one-shot deadline timer
 * together. Their Actions all pass through OnSearchAction, which saves choices, opens the
 * ServerChooser and refreshes the status and the dialog. A click on a picture sends the vote on
 * the window thread while events keep running. IsSending blocks a second send, and IsClosing, set
 * when a close is accepted, makes a running send give up.
 */
#include "VoxtalClient.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include "CommonUnit.h"
#include "FileErrorBox.h"
#include "Grades.h"
#include "MessageOKUnit.h"
#include "Resources.h"
#include "ServerChooser.h"
#include "ServerSearch.h"
#include "VoteSender.h"

namespace voxtal {

namespace {

// Sizes of the window design, in pixels at 96 dots per inch.
constexpr int kClientWidth = 419;
// The status bar is inside this height, so the central area is 171 - 19 = 152 pixels high. The
// 128-pixel pictures at top 11 end at 139.
constexpr int kClientHeight = 171;  // below the menu bar, the status bar included
constexpr int kStatusBarHeight = 19;
// Used only to centre the window, not to size it.
constexpr int kOuterWidth = 435;  // with the title bar and borders the desktop adds
constexpr int kOuterHeight = 230;
constexpr int kPictureSize = 128;

}  // namespace

ClickImage::ClickImage(int tag, QWidget* parent) : QLabel(parent), tag_(tag) {
    setPixmap(QPixmap(GradePicturePath(tag)));
    setScaledContents(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

// Only the left button starts a click; other buttons keep QLabel's handling.
void ClickImage::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QLabel::mousePressEvent(e);
    pressed_ = true;
    e->accept();
}

void ClickImage::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QLabel::mouseReleaseEvent(e);
    // A click needs the press to have started on this picture and the release to fall inside it.
    // Dragging off before releasing cancels it.
    const bool click = pressed_ && rect().contains(e->position().toPoint());
    pressed_ = false;
    e->accept();
    if (click) emit Click(this);
}

TVoxtalClientForm::TVoxtalClientForm(QWidget* parent, std::function<void(TConfig&)> adjustDefaults)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("VoxtalClientForm"));
    setWindowTitle(QCoreApplication::translate("TVoxtalClientForm", "Вокстал"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowIcon(IconFromFiles(ClientIconPaths()));

    auto* central = new QWidget(this);
    central->setFixedSize(kClientWidth, kClientHeight - kStatusBarHeight);
    // Left to right: 5, 4, 3. The hints are the design's own until the settings replace them.
    Image_M5 = new ClickImage(5, central);
    Image_M3 = new ClickImage(3, central);
    Image_M4 = new ClickImage(4, central);
    const int lefts[kGradeCount] = {12, 146, 280};  // the grade table's order
    for (std::size_t i = 0; i < kGradeCount; ++i) {
        const Grade& g = kGrades[i];
        // Pictures are found by their tag, so the creation order above does not decide their
        // placement; the order of kGrades does.
        ClickImage* image = Picture(g.value);
        image->setObjectName(QStringLiteral("Image_M%1").arg(g.value));
        image->setGeometry(lefts[i], 11, kPictureSize, kPictureSize);
        image->setToolTip(GradeCaption(g));
        // The grade's own caption names the face for a screen reader; the settings' caption,
        // shown as the hint, describes it.
        image->setAccessibleName(GradeCaption(g));
        // All three pictures share one slot, which takes the grade from the sender's Tag.
        connect(image, &ClickImage::Click, this, &TVoxtalClientForm::Image_M5Click);
    }
    setCentralWidget(central);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    N1 = MainMenu1->addMenu(QCoreApplication::translate("TVoxtalClientForm", "Файл"));
    N2 = N1->addAction(QCoreApplication::translate("TVoxtalClientForm", "Выход"));
    N5 = MainMenu1->addMenu(QCoreApplication::translate("TVoxtalClientForm", "Справка"));
    N6 = N5->addAction(QCoreApplication::translate("TVoxtalClientForm", "О программе..."));
    N1->setObjectName(QStringLiteral("N1"));
    N2->setObjectName(QStringLiteral("N2"));
    N5->setObjectName(QStringLiteral("N5"));
    N6->setObjectName(QStringLiteral("N6"));
    connect(N2, &QAction::triggered, this, &TVoxtalClientForm::N2Click);
    connect(N6, &QAction::triggered, this, &TVoxtalClientForm::N6Click);

    StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(kStatusBarHeight);
    StatusText = new QLabel(StatusBar1);
    StatusText->setObjectName(QStringLiteral("StatusText"));
    StatusBar1->addWidget(StatusText, 1);

    // The height is the menu bar's preferred height plus 171, so the central area and the status
    // bar both fit.
    setFixedSize(kClientWidth, MainMenu1->sizeHint().height() + kClientHeight);
    // Centred on the desktop, the area of all monitors together.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint centre = screen->virtualGeometry().center();
        // The centring uses the fixed outer design size, not the actual frame. For a 1920x1080
        // desktop, the centre (960, 540) gives move(743, 425), since 435 / 2 = 217 and 230 / 2 =
        // 115.
        move(centre.x() - kOuterWidth / 2, centre.y() - kOuterHeight / 2);
    }

    // At log-off or shutdown the desktop asks whether the program may end.
    LogOff = new LogOffQuestion(this, [this] { return FormCloseQuery(); });

    // Called last, so every widget the settings touch already exists.
    FormCreate(adjustDefaults);
}

void TVoxtalClientForm::FormCreate(const std::function<void(TConfig&)>& adjustDefaults) {
    // Defaults first, then the caller's adjustment, then the file, which overrides both.
    SetDefaultConfig(Config);
    if (adjustDefaults) adjustDefaults(Config);
    if (const FileStatus error = LoadConfig(Config)) {
        // The window opens all the same, with the defaults and the design's own hints.
        ShowFileError(FileTask::ReadSettings, *error);
        // This return skips the hints and the search. Search stays null, so clicks go to Config's
        // host and port directly.
        return;
    }
    TranslateDefaultHints(Config);
    IsSending = false;
    for (const Grade& g : kGrades) {
        const QString hint = QString::fromStdString(HintOf(Config, g.value));
        Picture(g.value)->setToolTip(hint);
        Picture(g.value)->setAccessibleDescription(hint);
    }
    // Search is created only here. Everywhere else a null Search means the fixed host from the
    // settings.
    if (IsAutoHost(Config.TCPServerHost)) {
        StartSearch();
    } else {
        // One arg() call: a host holding "%1" or "%2" stays as written.
        StatusText->setText(QStringLiteral("%1:%2").arg(
            QString::fromStdString(Config.TCPServerHost), QString::number(Config.TCPServerPort)));
    }
}

TVoxtalClientForm::~TVoxtalClientForm() = default;

void TVoxtalClientForm::StartSearch() {
    // "Server…" goes into the File menu just before Exit. It is ignored while a vote is being
    // sent.
    NServer = new QAction(QCoreApplication::translate("TVoxtalClientForm", "Сервер…"), this);
    NServer->setObjectName(QStringLiteral("NServer"));
    N1->insertAction(N2, NServer);
    connect(NServer, &QAction::triggered, this, [this] {
        if (!IsSending) OpenServerChooser();
    });

    // The search must exist before the source's signal is connected, since OnServicesChanged uses
    // it.
    Search = std::make_unique<ServerSearch>(LoadLastServer());
    Source = SearchHooks().makeSource ? SearchHooks().makeSource() : MakeNetworkServerSource();
    connect(Source.get(), &ServerSource::Changed, this, &TVoxtalClientForm::OnServicesChanged);
    SearchDeadline = new QTimer(this);
    SearchDeadline->setObjectName(QStringLiteral("SearchDeadline"));
    SearchDeadline->setSingleShot(true);
    connect(SearchDeadline, &QTimer::timeout, this,
            [this] { OnSearchAction(static_cast<int>(Search->DeadlinePassed())); });
    // The timer starts before the source, so the deadline counts from the start of the search.
    SearchDeadline->start(SearchHooks().deadlineMs);
    Source->Start();
    // The first call shows the status at once. It also lets a manual last choice, already chosen,
    // appear without waiting for a change.
    OnServicesChanged();
}

void TVoxtalClientForm::OnServicesChanged() {
    OnSearchAction(static_cast<int>(Search->ServicesSeen(Source->Services())));
}

// Whatever the action, the status line and any open chooser are refreshed afterwards.
void TVoxtalClientForm::OnSearchAction(int action) {
    switch (static_cast<ServerSearch::Action>(action)) {
        case ServerSearch::Action::Chosen:
            // Chosen is returned only after a server has been set, so the dereference has a value.
            // Saving it makes it the last choice at the next start.
            SaveLastServer(*Search->Chosen());
            break;
        case ServerSearch::Action::OpenChooser:
            OpenServerChooser();
            break;
        case ServerSearch::Action::None:
            break;
    }
    ShowServerStatus();
    UpdateServerChooser();
}

// Order of precedence: a chosen server, then no discovery available, then still searching, then
// not found.
void TVoxtalClientForm::ShowServerStatus() {
    if (const auto& chosen = Search->Chosen()) {
        StatusText->setText(
            QStringLiteral("%1:%2").arg(chosen->host, QString::number(chosen->port)));
    } else if (!Source->Available()) {
        StatusText->setText(
            QCoreApplication::translate("TVoxtalClientForm", "Автоматический поиск недоступен"));
    } else if (!Search->IsPastDeadline()) {
        StatusText->setText(
            QCoreApplication::translate("TVoxtalClientForm", "Поиск сервера учителя…"));
    } else {
        StatusText->setText(
            QCoreApplication::translate("TVoxtalClientForm", "Сервер учителя не найден"));
    }
}

void TVoxtalClientForm::OpenServerChooser() {
    // Never over a send under way, and one at a time.
    if (IsSending || IsClosing || ServerDialog) return;
    ServerDialog = new ServerChooser(Config.TCPServerPort, this);
    // The dialog deletes itself when closed. The finished handler clears ServerDialog, so no later
    // code reaches a deleted dialog and a new one can open.
    ServerDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(ServerDialog, &QDialog::finished, this, [this](int result) {
        ServerChooser* dialog = std::exchange(ServerDialog, nullptr);
        // On cancel nothing changes. The search keeps running and may still pick by itself, but it
        // will not offer the chooser again.
        if (result != QDialog::Accepted || !dialog->Choice()) return;
        // The user's choice replaces the search's. A named service is still followed if it moves,
        // and a typed address stays fixed.
        Search->Choose(*dialog->Choice());
        SaveLastServer(*dialog->Choice());
        ShowServerStatus();
    });
    UpdateServerChooser();
    // The manual field opens first when discovery is unavailable, or when the deadline passed with
    // nothing seen.
    if (!Source->Available() || (Search->IsPastDeadline() && Search->Seen().empty()))
        ServerDialog->OpenManualEntry();
    // open() returns at once; the outcome arrives through finished.
    ServerDialog->open();
}

void TVoxtalClientForm::UpdateServerChooser() {
    if (!ServerDialog) return;
    QString message;
    // The message stays empty while the search is running or services are listed.
    if (!Source->Available())
        message =
            QCoreApplication::translate("TVoxtalClientForm", "Автоматический поиск недоступен");
    else if (Search->Seen().empty() && Search->IsPastDeadline())
        message = QCoreApplication::translate("TVoxtalClientForm",
                                              "Сервер учителя не найден в этой сети.");
    ServerDialog->Show(Search->Seen(), Search->Last(), message);
}

// A linear scan of the three pictures; any other grade gives nullptr.
ClickImage* TVoxtalClientForm::Picture(int grade) const {
    for (ClickImage* image : {Image_M5, Image_M4, Image_M3})
        if (image->Tag() == grade) return image;
    return nullptr;
}

// An open chooser also blocks sending, so a vote cannot leave while the server is being changed.
void TVoxtalClientForm::Image_M5Click(ClickImage* sender) {
    // The window keeps handling clicks while a send waits on the network: only the first
    // click sends.
    if (IsSending || ServerDialog) return;
    // With the search, a click before a server is chosen asks for one and sends nothing.
    if (Search && !Search->Chosen()) return OpenServerChooser();
    // ClearOnExit resets IsSending on every way out, including the early return after a close.
    IsSending = true;
    struct ClearOnExit {
        bool& flag;
        ~ClearOnExit() { flag = false; }
    } clear{IsSending};

    // A send can wait for minutes on a server that does not answer: the pictures show it.
    SetPicturesCursor(Qt::BusyCursor);
    SendOptions options;
    options.readTimeoutMs = Config.TCPReadTimeout;
    // SendVote asks this between its waits. closeEvent sets IsClosing, so closing the window ends
    // a running send as srFailed.
    options.abandoned = [this] { return IsClosing; };
    const QString host =
        Search ? Search->Chosen()->host : QString::fromStdString(Config.TCPServerHost);
    const int port = Search ? Search->Chosen()->port : Config.TCPServerPort;
    const TSendResult result =
        SendVote(host, static_cast<uint16_t>(port & 0xFFFF), sender->Tag(), options);
    SetPicturesCursor(Qt::PointingHandCursor);
    if (IsClosing) return;  // the program is ending; nobody is left to tell

    switch (result) {
        case srAccepted:
            ShowMessageOK(QCoreApplication::translate("TVoxtalClientForm", "Вокстал"),
                          QCoreApplication::translate("TVoxtalClientForm", "Спасибо за Ваш ответ."),
                          5);
            break;
        case srOtherReply:
            // A reply other than "OK" is shown to nobody.
            break;
        case srFailed:
            AppMessageBox(QCoreApplication::translate(
                              "TVoxtalClientForm",
                              "Нет связи с сервером!\r\n"
                              "Убедитесь, что сервер запущен и правильно настроен.\r\n"
                              "Возможно, требуется изменить параметры сети."),
                          QCoreApplication::translate("TVoxtalClientForm", "Ошибка!"),
                          MB_ICONERROR);
            break;
    }
}

void TVoxtalClientForm::SetPicturesCursor(Qt::CursorShape shape) {
    for (ClickImage* image : {Image_M5, Image_M4, Image_M3}) image->setCursor(shape);
}

void TVoxtalClientForm::N2Click() {
    close();
}

void TVoxtalClientForm::N6Click() {
    ShowMessageOK(QCoreApplication::translate("TVoxtalClientForm", "О программе"),
                  QCoreApplication::translate("TVoxtalClientForm",
                                              "Вокстал: оценка урока учениками одним щелчком.\r\n"
                                              "Клиентская часть.\r\n"
                                              "© Voxtal, 2026"),
                  20);
}

// Shared by closeEvent and the log-off question, so both ask the same thing.
bool TVoxtalClientForm::FormCloseQuery() {
    return AskCloseProgram();
}

void TVoxtalClientForm::closeEvent(QCloseEvent* e) {
    // A Yes given at log-off answers the close of the ending session.
    if (!IsClosing && !LogOff->AgreedToClose(*e) && !FormCloseQuery()) {
        e->ignore();
        return;
    }
    // Once set, later close events pass without asking again, and any send still waiting gives up.
    IsClosing = true;
    e->accept();
}

}  // namespace voxtal
