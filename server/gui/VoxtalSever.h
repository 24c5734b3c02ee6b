// The results window of the server program. The server's state (the vote core, the settings,
// the two network servers, the lesson's files) belongs to the application, a VoteServer; the
// window shows it and puts its failures in boxes.
#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <vector>

#include "Chart.h"
#include "Config.h"
#include "VoteCore.h"
#include "VoteServer.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;

namespace voxtal {

class ClassScreen;
class CommentsWindow;
class VoteListener;
class WebServer;
class TLogForm;
class LogOffQuestion;

using TConfig = ServerConfig;

// The refresh notice posted to the window whenever the shown results may have changed.
constexpr QEvent::Type WM_UPDATE_RESULTS = static_cast<QEvent::Type>(0x0401);

// The address behind the credit line of the window and the About box.
inline constexpr const char* kAuthorAddress = "https://voxtal.example.org";

class TVoxtalSeverForm : public QMainWindow {
    Q_OBJECT

    VoteServer& server_;

public:
    // The window of the program's application, which must outlive it. Creating the window
    // starts the servers; closing or destroying it stops them.
    explicit TVoxtalSeverForm(VoteServer& server, QWidget* parent = nullptr);
    ~TVoxtalSeverForm() override;

    // The log window; created hidden by the program entry (or on first use).
    TLogForm& LogWindow();

    // The counter labels are refreshed at most about 33 times a second: the first notice after
    // a quiet spell refreshes at once; after each refresh the window looks again when the
    // interval ends, and goes on doing so while changes keep coming, without further notices.
    // So a flood of votes costs the window thread one wake-up per refresh and the network
    // threads none; a look that finds nothing new asks the core for notices again.
    static constexpr int kRefreshIntervalMs = 30;

    // Menu commands, also reachable through the menu items and the F2 / F5 shortcuts.
    void miCloseClick();
    void miSaveClick();
    void miHistoryClick();
    void miClearClick();
    void f21Click();
    void N2Click();
    void miAboutClick();
    void Label_wwwClick();
    // The orderly end on a signal from the system: no question, the servers stop, the lesson
    // is kept; the caller then ends the event loop. As no one may be there to answer, a lesson
    // that cannot be kept where it belongs goes to the folder of unsaved lessons, and the
    // failure and the files written instead are reported on the error output.
    void EndBySignal();
    // The program ended unattended without keeping its lesson where it belongs (it is in the
    // folder of unsaved lessons, or lost): the program's exit status says so.
    bool LessonLeftUnsaved() const { return isLessonLeftUnsaved_; }
    // At start: each lesson found in the folder of unsaved lessons is offered to the teacher
    // for the history; one declined is offered again at the next start.
    void OfferUnsavedLessons();
    // At start: a lesson restored from the journal of a run that did not end is shown, and
    // the teacher continues it or keeps it and starts a new one. Unanswered (an end signal),
    // it stays in the journal for the next start.
    void OfferRestoredLesson();
    // The journal stopped for this reason (empty: it works again): the status line says so.
    void ShowJournalWarning(const QString& reason);
    // A later start of the program asked for this window: it comes to the front.
    void BringToFront();
    // Ctrl+L: asks for the lesson's name, offering the names of past lessons.
    void miLessonNameClick();
    // F11: opens the class screen for the projector.
    void miClassScreenClick();
    // F9: closes the vote, or opens it again; the item reads as the command it runs.
    void miCloseVotingClick();
    // Asks for minutes (1–60) and closes the vote when they have passed.
    void miCloseVotingInClick();
    // A turn of the timer: closes the vote when its time is up and shows the countdown. A
    // timer of the window runs it while a countdown runs.
    void TickVoting();
    // The class screen, once it has been opened; nullptr before.
    ClassScreen* ClassScreenWindow() const { return classScreen_; }
    // F6: opens the window of the pupils' comments.
    void miCommentsClick();
    // The comments window, once it has been opened; nullptr before.
    CommentsWindow* CommentsWindowShown() const { return commentsWindow_; }

signals:
    // Emitted on the window thread right after the counter labels took new values.
    void ResultsShown();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void CreateControls();
    // The steps of CreateControls, in the order the widgets are made.
    void CreateMenus();
    // The menu items' commands, and F2 / F5 on the window itself.
    void ConnectCommands();
    void CreateCounters(QWidget* client);
    void CreateChart(QWidget* client);
    void CreateCreditLine(QWidget* client);
    void CreateGradePictures(QWidget* client);
    void PlaceWindow();
    void FormCreate();
    bool FormCloseQuery();
    void FormClose();
    void ScheduleRefresh();
    void LookAgain();
    void UpdateResults();
    void PaintBoxPaint(QPainter& painter);
    // The shapes the paint box shows for these counters.
    std::vector<ChartShape> ChartOf(const VoteCore::Counts& counts) const;
    // The end of the program: the lesson is kept, with "Повторить" offered while it fails;
    // at an unattended end it goes to the folder of unsaved lessons instead.
    void KeepLessonAtEnd();
    // Keeps the lesson at the end; false when it is nowhere but in the journal.
    bool KeepLessonAtEndOnce();
    void KeepLessonUnsaved(const Lesson& lesson, const FileError& failure);
    // The vote's state in the menu item and on the class screen.
    void ShowVotingState();

    // The application's settings, core and servers.
    TConfig& Config;
    VoteCore& Core;
    VoteListener& IdTCPServer;
    QLabel* Label5 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label3 = nullptr;
    QWidget* PaintBox = nullptr;
    QLabel* Label_www = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* N1 = nullptr;
    QAction* miClose = nullptr;
    QMenu* N3 = nullptr;
    QMenu* N4 = nullptr;
    QAction* miClear = nullptr;
    QAction* miAbout = nullptr;
    WebServer& IdHTTPServer;
    QLabel* Image_M5 = nullptr;
    QLabel* Image_M4 = nullptr;
    QLabel* Image_M3 = nullptr;
    QAction* f21 = nullptr;
    QAction* N2 = nullptr;
    QAction* miSave = nullptr;
    QAction* miHistory = nullptr;
    bool isLessonKept_ = false;  // the last lesson went to the history at program end
    bool isEndingBySignal_ = false;
    bool isLessonLeftUnsaved_ = false;
    bool isUnsavedKept_ = false;
    QString journalWarning_;  // shown in the status line; empty while journalling works  // the
                              // lesson went to the folder of unsaved lessons

    TLogForm* LogForm = nullptr;
    QAction* miClassScreen = nullptr;
    QAction* miCloseVoting = nullptr;
    QAction* miCloseVotingIn = nullptr;
    QTimer votingTick_;
    QAction* miLessonName = nullptr;
    ClassScreen* classScreen_ = nullptr;
    QAction* miComments = nullptr;
    CommentsWindow* commentsWindow_ = nullptr;
    LogOffQuestion* LogOff = nullptr;
    QTimer refreshTimer_;
    QElapsedTimer lastRefresh_;
    uint64_t shownVersion_ = 0;  // the core's RefreshVersion when the window last refreshed
    // The chart as last painted: a refresh that moves no slice by a whole pixel paints nothing.
    std::vector<ChartShape> paintedChart_;
};

}  // namespace voxtal
