#include "VoxtalSever.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>

#include "Chart.h"
#include "ClassScreen.h"
#include "CommentsWindow.h"
#include "CommonUnit.h"
#include "EndSignals.h"
#include "FileErrorBox.h"
#include "FileNameFormatUnit.h"
#include "FontFit.h"
#include "Grades.h"
#include "HistoryWindow.h"
#include "JoinAddress.h"
#include "Language.h"
#include "LessonNameDialog.h"
#include "LogOffQuestion.h"
#include "LogUnit.h"
#include "MessageOKUnit.h"
#include "Resources.h"
#include "UnsavedLessons.h"
#include "VoteListener.h"
#include "WebServer.h"

namespace voxtal {
namespace {

constexpr int kClientWidth = 318;
constexpr int kClientHeight = 371;
constexpr int kCounterPixelSize = 29;   // character height of the counter labels
const QColor kGrayText(109, 109, 109);  // the desktop's usual grey-text colour

// The chart's paint box: hands every paint to the window.
class PaintBoxWidget : public QWidget {
public:
    PaintBoxWidget(QWidget* parent, std::function<void(QPainter&)> onPaint)
        : QWidget(parent), onPaint_(std::move(onPaint)) {
        // The parts outside the disc show the window's background.
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        onPaint_(painter);
    }

private:
    std::function<void(QPainter&)> onPaint_;
};

// A label that runs a command when clicked with the left button.
class ClickLabel : public QLabel {
public:
    ClickLabel(QWidget* parent, std::function<void()> onClick)
        : QLabel(parent), onClick_(std::move(onClick)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onClick_();
        QLabel::mouseReleaseEvent(e);
    }

private:
    std::function<void()> onClick_;
};

// A counter of four or more digits would not fit the label at the full character height;
// the font shrinks until every number of that many digits fits the label's width (the
// widest digit repeated), so the size changes only when a digit is added, not from one count
// to the next, and is fitted once per length rather than at every refresh.
void ShowCounter(QLabel* label, int32_t count) {
    const QString text = QString::number(count);
    if (label->text() == text) return;
    // A screen reader names the grade with its number: "Отлично: 3" rather than "3".
    label->setAccessibleName(label->property("gradeCaption").toString() + QStringLiteral(": ") +
                             text);
    const int width = label->width();
    const QSize fittedFor = label->property("fittedFor").toSize();
    if (fittedFor != QSize(static_cast<int>(text.size()), width)) {
        label->setFont(FitFont(label->font(), kCounterPixelSize, 6, [&](const QFontMetrics& fm) {
            for (char digit = '0'; digit <= '9'; ++digit)
                if (fm.horizontalAdvance(QString(text.size(), QChar(digit))) > width) return false;
            return true;
        }));
        label->setProperty("fittedFor", QSize(static_cast<int>(text.size()), width));
    }
    label->setText(text);
}

QLabel* MakeCounterLabel(QWidget* parent, const Grade& grade, const QRect& place) {
    const QString caption = GradeCaption(grade);
    auto* label = new QLabel(QStringLiteral("0"), parent);
    label->setObjectName(QStringLiteral("Label%1").arg(grade.value));
    label->setProperty("grade", grade.value);
    label->setProperty("gradeCaption", caption);
    label->setAccessibleName(caption + QStringLiteral(": 0"));
    label->setGeometry(place);
    label->setFont(AppFont(kCounterPixelSize));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(grade.colour.r, grade.colour.g, grade.colour.b));
    label->setPalette(pal);
    return label;
}

QLabel* MakeGradePicture(QWidget* parent, const Grade& grade, int left) {
    const QString hint = GradeCaption(grade);
    auto* image = new QLabel(parent);
    image->setObjectName(QStringLiteral("Image_M%1").arg(grade.value));
    image->setGeometry(left, 314, 32, 32);
    image->setPixmap(QPixmap(GradePicture(grade))
                         .scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    image->setProperty("tag", grade.value);
    image->setToolTip(hint);
    image->setAccessibleName(hint);
    image->setCursor(Qt::PointingHandCursor);
    return image;
}

}  // namespace

TVoxtalSeverForm::TVoxtalSeverForm(VoteServer& server, QWidget* parent)
    : QMainWindow(parent),
      server_(server),
      Config(server_.Config()),
      Core(server_.Core()),
      IdTCPServer(server_.Listener()),
      IdHTTPServer(server_.Web()) {
    CreateControls();

    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { LookAgain(); });
    // Often enough that the countdown's seconds change on time.
    votingTick_.setInterval(200);
    connect(&votingTick_, &QTimer::timeout, this, [this] { TickVoting(); });
    // At log-off or shutdown the desktop asks whether the program may end.
    LogOff = new LogOffQuestion(this, [this] { return FormCloseQuery(); });
    FormCreate();
}

TVoxtalSeverForm::~TVoxtalSeverForm() {
    // No connection is left to notify a window that is gone.
    FormClose();
    server_.SetRefreshNotice({});
    server_.SetJournalWarning({});
}

void TVoxtalSeverForm::CreateControls() {
    setObjectName(QStringLiteral("VoxtalSeverForm"));
    setWindowTitle(QCoreApplication::translate("TVoxtalSeverForm", "Вокстал (результаты)"));
    setWindowIcon(IconFromFiles(ServerIconPaths()));
    // System menu and close button only: no minimize, no maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(AppFont());

    CreateMenus();
    ConnectCommands();
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setAutoFillBackground(true);
    setCentralWidget(client);
    CreateCounters(client);
    CreateChart(client);
    CreateCreditLine(client);
    CreateGradePictures(client);
    PlaceWindow();
}

void TVoxtalSeverForm::CreateMenus() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    N1 = MainMenu1->addMenu(QCoreApplication::translate("TVoxtalSeverForm", "Файл"));
    N1->setObjectName(QStringLiteral("N1"));
    miSave =
        N1->addAction(QCoreApplication::translate("TVoxtalSeverForm", "Сохранить результаты…"));
    miSave->setObjectName(QStringLiteral("miSave"));
    miSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    miHistory = N1->addAction(QCoreApplication::translate("TVoxtalSeverForm", "История уроков…"));
    miHistory->setObjectName(QStringLiteral("miHistory"));
    miClose = N1->addAction(QCoreApplication::translate("TVoxtalSeverForm", "Выход"));
    miClose->setObjectName(QStringLiteral("miClose"));
    N3 = MainMenu1->addMenu(QCoreApplication::translate("TVoxtalSeverForm", "Настройка"));
    N3->setObjectName(QStringLiteral("N3"));
    miClear = N3->addAction(QCoreApplication::translate("TVoxtalSeverForm", "Очистить данные"));
    miClear->setObjectName(QStringLiteral("miClear"));
    f21 = N3->addAction(QCoreApplication::translate("TVoxtalSeverForm", "Открыть веб-окно"));
    f21->setObjectName(QStringLiteral("f21"));
    f21->setVisible(false);
    N2 = N3->addAction(QCoreApplication::translate("TVoxtalSeverForm", "Показать лог"));
    N2->setObjectName(QStringLiteral("N2"));
    N2->setVisible(false);
    miClassScreen =
        N3->addAction(QCoreApplication::translate("TVoxtalSeverForm", "Экран для класса"));
    miClassScreen->setObjectName(QStringLiteral("miClassScreen"));
    miClassScreen->setShortcut(QKeySequence(Qt::Key_F11));
    miLessonName =
        N3->addAction(QCoreApplication::translate("TVoxtalSeverForm", "Название урока…"));
    miLessonName->setObjectName(QStringLiteral("miLessonName"));
    miLessonName->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    miCloseVoting =
        N3->addAction(QCoreApplication::translate("TVoxtalSeverForm", "Закрыть голосование"));
    miCloseVoting->setObjectName(QStringLiteral("miCloseVoting"));
    miCloseVoting->setShortcut(QKeySequence(Qt::Key_F9));
    miCloseVotingIn = N3->addAction(
        QCoreApplication::translate("TVoxtalSeverForm", "Закрыть голосование через…"));
    miCloseVotingIn->setObjectName(QStringLiteral("miCloseVotingIn"));
    miComments =
        N3->addAction(QCoreApplication::translate("TVoxtalSeverForm", "Комментарии учеников…"));
    miComments->setObjectName(QStringLiteral("miComments"));
    miComments->setShortcut(QKeySequence(Qt::Key_F6));
    N4 = MainMenu1->addMenu(QCoreApplication::translate("TVoxtalSeverForm", "Справка"));
    N4->setObjectName(QStringLiteral("N4"));
    miAbout = N4->addAction(QCoreApplication::translate("TVoxtalSeverForm", "О программе..."));
    miAbout->setObjectName(QStringLiteral("miAbout"));
}

void TVoxtalSeverForm::ConnectCommands() {
    connect(miClose, &QAction::triggered, this, [this] { miCloseClick(); });
    connect(miSave, &QAction::triggered, this, [this] { miSaveClick(); });
    connect(miHistory, &QAction::triggered, this, [this] { miHistoryClick(); });
    connect(miClear, &QAction::triggered, this, [this] { miClearClick(); });
    connect(miAbout, &QAction::triggered, this, [this] { miAboutClick(); });
    connect(miClassScreen, &QAction::triggered, this, [this] { miClassScreenClick(); });
    connect(miLessonName, &QAction::triggered, this, [this] { miLessonNameClick(); });
    connect(miCloseVoting, &QAction::triggered, this, [this] { miCloseVotingClick(); });
    connect(miCloseVotingIn, &QAction::triggered, this, [this] { miCloseVotingInClick(); });
    connect(miComments, &QAction::triggered, this, [this] { miCommentsClick(); });
    // A hidden menu item is also a disabled one here and answers neither its shortcut nor a
    // trigger, so the window carries F2 and F5 itself and runs the items' commands.
    const auto windowShortcut = [this](Qt::Key key, void (TVoxtalSeverForm::*command)()) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, command] { (this->*command)(); });
    };
    windowShortcut(Qt::Key_F2, &TVoxtalSeverForm::f21Click);
    windowShortcut(Qt::Key_F5, &TVoxtalSeverForm::N2Click);
}

void TVoxtalSeverForm::CreateCounters(QWidget* client) {
    // Left to right in the grade table's order.
    QLabel** const counters[kGradeCount] = {&Label5, &Label4, &Label3};
    const QRect places[kGradeCount] = {QRect(64, 314, 51, 35), QRect(163, 313, 51, 35),
                                       QRect(259, 312, 51, 35)};
    for (std::size_t i = 0; i < kGradeCount; ++i)
        *counters[i] = MakeCounterLabel(client, kGrades[i], places[i]);
}

void TVoxtalSeverForm::CreateChart(QWidget* client) {
    PaintBox = new PaintBoxWidget(client, [this](QPainter& painter) { PaintBoxPaint(painter); });
    PaintBox->setObjectName(QStringLiteral("PaintBox"));
    PaintBox->setGeometry(9, 8, 300, 300);
}

void TVoxtalSeverForm::CreateCreditLine(QWidget* client) {
    Label_www = new ClickLabel(client, [this] { Label_wwwClick(); });
    Label_www->setObjectName(QStringLiteral("Label_www"));
    Label_www->setGeometry(1, 357, 316, 13);
    Label_www->setText(QStringLiteral("© Voxtal, 2026 — voxtal.example.org"));
    Label_www->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label_www->setFont(AppFont());
    {
        QPalette pal = Label_www->palette();
        pal.setColor(QPalette::Window, QColor(220, 220, 220));
        pal.setColor(QPalette::WindowText, kGrayText);
        Label_www->setPalette(pal);
    }
    Label_www->setAutoFillBackground(true);
    Label_www->setCursor(Qt::PointingHandCursor);
}

void TVoxtalSeverForm::CreateGradePictures(QWidget* client) {
    QLabel** const pictures[kGradeCount] = {&Image_M5, &Image_M4, &Image_M3};
    const int lefts[kGradeCount] = {26, 125, 221};
    for (std::size_t i = 0; i < kGradeCount; ++i)
        *pictures[i] = MakeGradePicture(client, kGrades[i], lefts[i]);
}

void TVoxtalSeverForm::PlaceWindow() {
    // The client area below the menu bar is fixed at 318 x 371; the frame cannot be resized.
    setFixedSize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());

    // Centred on the primary monitor: the middle of all monitors together may lie on the
    // projector, or on the border between two.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The whole monitor, as the desktop was with one monitor, so that nothing moves there.
        const QRect area = screen->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TVoxtalSeverForm::FormCreate() {
    // The journal's thread reports here through the window's queue.
    server_.SetJournalWarning([this](const std::string& reason) {
        QMetaObject::invokeMethod(
            this, [this, text = QString::fromStdString(reason)] { ShowJournalWarning(text); },
            Qt::QueuedConnection);
    });
    // The lists start empty and the counters at 0 with the core itself.
    server_.SetRefreshNotice(
        [this] { QCoreApplication::postEvent(this, new QEvent(WM_UPDATE_RESULTS)); });
    QCoreApplication::postEvent(this, new QEvent(WM_UPDATE_RESULTS));
    // The window opens all the same; the steps after the failed one do not run.
    if (const FileStatus& settings = server_.SettingsError())
        ShowFileError(FileTask::ReadSettings, *settings);
    else if (const std::optional<std::string> failures = server_.Start())
        ShowErrorBox(QString::fromStdString(*failures));
    // A lesson restored from the journal may have been closed.
    ShowVotingState();
}

TLogForm& TVoxtalSeverForm::LogWindow() {
    if (!LogForm) LogForm = new TLogForm(this);
    return *LogForm;
}

bool TVoxtalSeverForm::event(QEvent* e) {
    if (e->type() == WM_UPDATE_RESULTS) {
        ScheduleRefresh();
        return true;
    }
    return QMainWindow::event(e);
}

void TVoxtalSeverForm::ScheduleRefresh() {
    // The core posts no further notice until the window asks for them again, so while the
    // timer runs the notices do not pile up.
    if (refreshTimer_.isActive()) return;
    const qint64 since = lastRefresh_.isValid() ? lastRefresh_.elapsed() : kRefreshIntervalMs;
    if (since >= kRefreshIntervalMs)
        UpdateResults();
    else
        refreshTimer_.start(static_cast<int>(kRefreshIntervalMs - since));
}

void TVoxtalSeverForm::LookAgain() {
    // While changes keep coming the window looks again every interval, and no notice wakes it
    // in between; after an interval without any it asks for notices again. A change between
    // the two readings has posted its notice or shows in the second.
    if (Core.RefreshVersion() == shownVersion_) {
        Core.RefreshStarted();
        if (Core.RefreshVersion() == shownVersion_) return;
    }
    UpdateResults();
}

void TVoxtalSeverForm::UpdateResults() {
    lastRefresh_.start();
    // Read before the counters: a change after this point is seen at the next look.
    shownVersion_ = Core.RefreshVersion();
    refreshTimer_.start(kRefreshIntervalMs);
    const VoteCore::Counts counts = Core.Snapshot();
    for (QLabel* label : {Label3, Label4, Label5})
        ShowCounter(label, CountOf(counts, label->property("grade").toInt()));
    if (ChartOf(counts) != paintedChart_) PaintBox->update();
    emit ResultsShown();
}

void TVoxtalSeverForm::PaintBoxPaint(QPainter& painter) {
    // One snapshot of the counters, taken under the lock; the drawing works on the copy.
    const VoteCore::Counts counts = Core.Snapshot();
    PaintChart(painter, CountOf(counts, 5), CountOf(counts, 4), CountOf(counts, 3),
               PaintBox->width(), PaintBox->height());
    paintedChart_ = ChartOf(counts);
}

std::vector<ChartShape> TVoxtalSeverForm::ChartOf(const VoteCore::Counts& counts) const {
    return ChartShapes(CountOf(counts, 5), CountOf(counts, 4), CountOf(counts, 3),
                       PaintBox->width(), PaintBox->height());
}

void TVoxtalSeverForm::miCloseClick() {
    close();
}

void TVoxtalSeverForm::miClearClick() {
    FileStatus failure;
    {
        EndSignals::WriteInProgress writing;
        failure = server_.ClearLesson();
    }
    // A lesson that cannot be kept stays as it was, to be saved by hand.
    if (failure) ShowFileError(FileTask::KeepLesson, *failure);
    ShowVotingState();
}

void TVoxtalSeverForm::miCloseVotingClick() {
    server_.SetVotingOpen(!server_.VotingOpen());
    ShowVotingState();
}

void TVoxtalSeverForm::miCloseVotingInClick() {
    bool ok = false;
    const QString title =
        QCoreApplication::translate("TVoxtalSeverForm", "Закрыть голосование через…");
    const int minutes = QInputDialog::getInt(
        this, title, QCoreApplication::translate("TVoxtalSeverForm", "Минут:"), 3, 1, 60, 1, &ok);
    if (!ok) return;
    server_.CloseVotingIn(std::chrono::minutes(minutes));
    ShowVotingState();
}

void TVoxtalSeverForm::TickVoting() {
    server_.PollCloseTimer();
    ShowVotingState();
}

void TVoxtalSeverForm::ShowVotingState() {
    const bool open = server_.VotingOpen();
    const std::optional<std::chrono::seconds> left = server_.TimeToClose();
    miCloseVoting->setText(
        open ? QCoreApplication::translate("TVoxtalSeverForm", "Закрыть голосование")
             : QCoreApplication::translate("TVoxtalSeverForm", "Открыть голосование"));
    if (left && !votingTick_.isActive()) votingTick_.start();
    if (!left) votingTick_.stop();
    if (classScreen_) classScreen_->ShowVotingState(open, left);
}

void TVoxtalSeverForm::miSaveClick() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString name =
        QCoreApplication::translate("TVoxtalSeverForm", "Вокстал %1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm")));
    const QString path =
        AppSaveFileName(QCoreApplication::translate("TVoxtalSeverForm", "Сохранить результаты"),
                        QDir(folder).filePath(name),
                        QCoreApplication::translate("TVoxtalSeverForm", "Таблица CSV (*.csv)"));
    if (path.isEmpty()) return;
    FileStatus failure;
    {
        EndSignals::WriteInProgress writing;
        failure = server_.SaveResults(path.toStdString());
    }
    if (failure) ShowFileError(FileTask::SaveResults, *failure);
}

void TVoxtalSeverForm::miHistoryClick() {
    HistoryWindow window(this, QString::fromStdString(server_.HistoryPath()));
    window.exec();
}

void TVoxtalSeverForm::KeepLessonAtEnd() {
    if (isLessonKept_) return;
    isLessonKept_ = true;
    // A restored lesson no one answered for stays in the journal, to be offered again.
    if (server_.RestoredLesson()) {
        server_.EndJournal(false);
        return;
    }
    server_.EndJournal(KeepLessonAtEndOnce());
}

bool TVoxtalSeverForm::KeepLessonAtEndOnce() {
    // The servers are stopped: the lesson is complete.
    const Lesson lesson = Core.CurrentLesson();
    for (;;) {
        FileStatus failure;
        {
            EndSignals::WriteInProgress writing;
            failure = server_.KeepLesson(lesson);
        }
        if (!failure) return true;
        if (isEndingBySignal_) {
            KeepLessonUnsaved(lesson, *failure);
            return isUnsavedKept_;
        }
        // A full disk may be emptied meanwhile: the lesson is lost only when the user says so.
        const int answer = ShowFileError(
            FileTask::KeepLesson, *failure, MB_RETRYCANCEL | MB_ICONERROR,
            {QCoreApplication::translate("TVoxtalSeverForm", "Повторить"),
             QCoreApplication::translate("TVoxtalSeverForm", "Выйти без сохранения")});
        // A signal that came while the box was open leaves no one to answer it again.
        if (isEndingBySignal_) {
            KeepLessonUnsaved(lesson, *failure);
            return isUnsavedKept_;
        }
        // The teacher chose to end without it: the journal goes too.
        if (answer != IDRETRY) return true;
    }
}

void TVoxtalSeverForm::KeepLessonUnsaved(const Lesson& lesson, const FileError& failure) {
    isLessonLeftUnsaved_ = true;
    const auto report = [](const QString& text) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    };
    report(FileErrorText(FileTask::KeepLesson, failure));
    FileError unsaved;
    std::optional<UnsavedLesson> kept;
    {
        EndSignals::WriteInProgress writing;
        kept = KeepUnsavedLesson(lesson, std::time(nullptr), UnsavedLessonFolders(), unsaved);
    }
    isUnsavedKept_ = kept.has_value();
    if (!kept) {
        report(FileErrorText(FileTask::KeepLesson, unsaved));
        return;
    }
    for (const std::string& path : {kept->historyPath, kept->resultsPath})
        if (!path.empty()) report(QStringLiteral("→ ") + QString::fromStdString(path));
    std::fflush(stderr);
}

void TVoxtalSeverForm::EndBySignal() {
    isEndingBySignal_ = true;
    FormClose();
    KeepLessonAtEnd();
}

void TVoxtalSeverForm::OfferUnsavedLessons() {
    // Kept for a start that keeps a history.
    const std::string history = server_.HistoryPath();
    if (history.empty()) return;
    const QLocale locale(QString::fromStdString(InterfaceLanguage()));
    for (const UnsavedLesson& lesson : FindUnsavedLessons(UnsavedLessonFolders())) {
        const QString text =
            QCoreApplication::translate(
                "TVoxtalSeverForm",
                "Найден несохранённый урок от %1: %2 голосов. Добавить в историю?")
                .arg(locale.toString(QDateTime::fromSecsSinceEpoch(lesson.summary.firstVote),
                                     QLocale::ShortFormat))
                .arg(lesson.summary.Total());
        if (AppMessageBox(text, QCoreApplication::translate("TVoxtalSeverForm", "Внимание!"),
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
            continue;
        FileStatus failure;
        {
            EndSignals::WriteInProgress writing;
            failure = AdoptUnsavedLesson(lesson, history);
        }
        if (failure) ShowFileError(FileTask::KeepLesson, *failure);
    }
}

void TVoxtalSeverForm::OfferRestoredLesson() {
    const std::optional<LessonSummary> restored = server_.RestoredLesson();
    if (!restored) return;
    const QLocale locale(QString::fromStdString(InterfaceLanguage()));
    const QString text =
        QCoreApplication::translate("TVoxtalSeverForm", "Восстановлен урок от %1: %2 голосов.")
            .arg(locale.toString(QDateTime::fromSecsSinceEpoch(restored->firstVote),
                                 QLocale::ShortFormat))
            .arg(restored->Total());
    const int answer = AppMessageBox(
        text, QCoreApplication::translate("TVoxtalSeverForm", "Внимание!"),
        MB_YESNO | MB_ICONQUESTION,
        {QCoreApplication::translate("TVoxtalSeverForm", "Продолжить урок"),
         QCoreApplication::translate("TVoxtalSeverForm", "Сохранить и начать новый")});
    // An end signal while the box was open: no one answered.
    if (isEndingBySignal_) return;
    if (answer == IDNO) {
        miClearClick();  // a lesson that cannot be kept stays, and is asked for again
        return;
    }
    server_.ContinueRestoredLesson();
}

void TVoxtalSeverForm::ShowJournalWarning(const QString& reason) {
    const QString text =
        reason.isEmpty()
            ? QString()
            : QCoreApplication::translate("TVoxtalSeverForm", "Урок не сохраняется на диск: %1")
                  .arg(reason);
    journalWarning_ = text;
    // The status line appears with the first warning only: the window is unchanged before.
    if (text.isEmpty() && !findChild<QStatusBar*>()) return;
    statusBar()->showMessage(text);
    if (classScreen_) classScreen_->SetJournalWarning(text);
}

void TVoxtalSeverForm::BringToFront() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void TVoxtalSeverForm::f21Click() {
    // The port as stored, even above 65535 (the web server listens on its low 16 bits).
    OpenAddress(QStringLiteral("http://%1:%2")
                    .arg(QString::fromStdString(Config.HTTPServerHost),
                         QString::number(Config.HTTPServerPort)));
}

void TVoxtalSeverForm::N2Click() {
    TLogForm& log = LogWindow();
    log.SetLog(Core.SnapshotLog());  // the lock is held only while the snapshot is taken
    log.ShowModal();
}

void TVoxtalSeverForm::miAboutClick() {
    ShowMessageOK(QCoreApplication::translate("TVoxtalSeverForm", "О программе"),
                  QCoreApplication::translate("TVoxtalSeverForm",
                                              "Вокстал: оценка урока учениками.\r\n"
                                              "Серверная часть.\r\n"
                                              "© Voxtal, 2026"),
                  20);
}

void TVoxtalSeverForm::Label_wwwClick() {
    OpenAddress(QString::fromLatin1(kAuthorAddress));
}

void TVoxtalSeverForm::miLessonNameClick() {
    // Past lessons' names, newest first; a history that cannot be read only offers none.
    HistoryRead history;
    if (!server_.HistoryPath().empty()) (void)ReadHistory(server_.HistoryPath(), history);
    QStringList pastNames;
    for (const std::string& name : PastLessonNames(history.lessons))
        pastNames << QString::fromStdString(name);
    LessonNameDialog dialog(this, QString::fromStdString(server_.LessonName()), pastNames);
    if (dialog.exec() != QDialog::Accepted) return;
    server_.SetLessonName(dialog.Name().toStdString());
    if (classScreen_) classScreen_->ShowLessonName();
}

void TVoxtalSeverForm::miClassScreenClick() {
    if (!classScreen_) {
        classScreen_ = new ClassScreen(
            Core, [this] { return DetectJoinUrl(Config); }, this);
        // It follows the votes on this window's coalesced refresh.
        connect(this, &TVoxtalSeverForm::ResultsShown, classScreen_, &ClassScreen::Refresh);
        if (!journalWarning_.isEmpty()) classScreen_->SetJournalWarning(journalWarning_);
    }
    classScreen_->ShowVotingState(server_.VotingOpen(), server_.TimeToClose());
    // A server whose port was taken at start-up does not run: the class shows it.
    const auto port = [](int32_t setting) { return static_cast<uint16_t>(setting & 0xFFFF); };
    classScreen_->SetServerStates(
        {IdHTTPServer.Active(), server_.WebPortTaken(), port(Config.HTTPServerPort)},
        {IdTCPServer.Active(), server_.ListenerPortTaken(), port(Config.TCPServerPort)});
    classScreen_->Open(this);
}

void TVoxtalSeverForm::miCommentsClick() {
    if (!commentsWindow_) {
        commentsWindow_ = new CommentsWindow(Core, this);
        connect(this, &TVoxtalSeverForm::ResultsShown, commentsWindow_, &CommentsWindow::Refresh);
    }
    commentsWindow_->Open();
}

bool TVoxtalSeverForm::FormCloseQuery() {
    return AskCloseProgram();
}

void TVoxtalSeverForm::FormClose() {
    server_.Stop();
}

void TVoxtalSeverForm::closeEvent(QCloseEvent* e) {
    // A Yes given at log-off answers the close of the ending session.
    if (!LogOff->AgreedToClose(*e) && !FormCloseQuery()) {
        e->ignore();
        return;
    }
    FormClose();
    KeepLessonAtEnd();
    e->accept();
}

}  // namespace voxtal
