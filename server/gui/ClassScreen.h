// The class screen "Вокстал (экран)": a second window for the projector with the voting
// address and its QR code, the three faces with their counters, the results chart and the
// total, all sized from the window's size. The teacher can hide the per-grade results (the
// counters, faces and chart) until everyone has voted; the total and the address stay.
//
// It follows the votes through Refresh(), which the results window calls from its own
// coalesced refresh, so the class screen repaints no more often than the results window.
#pragma once

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Grades.h"
#include "QrCode.h"
#include "VoteCore.h"

class QLabel;
class QScreen;

namespace voxtal {

class ClassScreen : public QWidget {
    Q_OBJECT

public:
    // detectUrl works out the voting address ("http://HOST:PORT/"); it runs when the screen
    // opens and on F5.
    ClassScreen(const VoteCore& core, std::function<std::string()> detectUrl,
                QWidget* parent = nullptr);

    // Opens (or brings back) the screen full screen: on the monitor the user last chose from
    // the context menu when it is there, else on another monitor than the teacher's window
    // (the largest when several), else on the teacher's. The address is worked out anew and
    // the results are shown.
    void Open(const QWidget* teacherWindow);
    // Moves the screen to the monitor, full screen or not as it was.
    void ShowOnScreen(QScreen* target);
    // F11: full screen on and off. Escape: off.
    void ToggleFullScreen();
    void LeaveFullScreen();

    // New counters and total from the core; the chart is repainted from the core.
    void Refresh();
    // Shows the core's lesson name above everything else (Refresh does too); nothing when the
    // lesson has none.
    void ShowLessonName();
    // Works the voting address out again (F5).
    void UpdateAddress();

    void SetResultsHidden(bool hidden);
    bool ResultsHidden() const { return resultsHidden_; }

    // The vote's state in large type above the chart: the countdown of the teacher's timer
    // ("Голосование закроется через 2:41"), or "Голосование закрыто"; nothing while the vote
    // is open without a timer. Closing reveals hidden results: everyone has voted.
    void ShowVotingState(bool open, std::optional<std::chrono::seconds> timeToClose);

    // Whether the web server and the vote listener run, and the port each was to listen on.
    // One whose port was taken at start-up is named, with its port, in a red banner in the QR
    // code's place; the code shows only while the web server runs and no banner does.
    struct ServerState {
        bool active = true;
        bool portTaken = false;
        uint16_t port = 0;
    };
    void SetServerStates(ServerState web, ServerState listener);
    // The lesson is not journalled to disk: the text shows in a red band over the chart's top;
    // empty hides it.
    void SetJournalWarning(const QString& text);

    QString JoinUrl() const { return url_; }
    const QrCode& Code() const { return code_; }
    // The context menu's item "Скрыть результаты" / "Показать результаты".
    QAction* HideResultsAction() { return &hideAction_; }
    // The context menu's "Показать на экране": one item per monitor, the current one checked;
    // a choice moves the screen there and is remembered for this user.
    QMenu* ScreenMenu() const { return screenMenu_.get(); }

signals:
    // Emitted after Refresh() has put new texts into the counters and the total.
    void ResultsShown();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void LayOut();
    void ShowPupilsAddress();
    void FillScreenMenu();
    // Puts the counters and the total into their labels; returns the counters shown.
    VoteCore::Counts ShowCounts();
    void FitText(QLabel* label, int maxPixelSize);
    // As FitText, for a text wrapped over several lines.
    void FitWrappedText(QLabel* label, int maxPixelSize);

    const VoteCore& core_;
    std::function<std::string()> detectUrl_;
    QString url_;
    QrCode code_;
    bool resultsHidden_ = false;
    // The counters shown, in the grade table's order; none at first.
    std::array<int32_t, kGradeCount> shown_ = [] {
        std::array<int32_t, kGradeCount> none{};
        none.fill(-1);
        return none;
    }();

    QLabel* lessonName_ = nullptr;
    QLabel* joinCaption_ = nullptr;
    QLabel* joinAddress_ = nullptr;
    // "Компьютеры учеников: HOST:PORT" in small type under the phone address, for pupils'
    // computers that cannot find the server by themselves; shown while the listener runs.
    QLabel* pupilsAddress_ = nullptr;
    ServerState listener_{false, false, 0};
    QWidget* qrCode_ = nullptr;
    QWidget* chart_ = nullptr;
    std::array<QLabel*, kGradeCount> faces_{};   // in the grade table's order: 5, 4, 3
    std::array<QLabel*, kGradeCount> counts_{};  // the same order
    QLabel* total_ = nullptr;
    QLabel* hiddenNotice_ = nullptr;
    QLabel* votingState_ = nullptr;
    bool votingOpen_ = true;
    QLabel* webBanner_ = nullptr;
    QLabel* listenerBanner_ = nullptr;
    QLabel* journalBanner_ = nullptr;
    QAction hideAction_;
    // A popup of its own rather than a child: it is no part of the screen's layout.
    std::unique_ptr<QMenu> screenMenu_;

    // Largest font pixel size of each text at the current window size.
    int captionPx_ = 0, addressPx_ = 0, countPx_ = 0, totalPx_ = 0, noticePx_ = 0, bannerPx_ = 0;
    int pupilsPx_ = 0;
    int statePx_ = 0;
};

}  // namespace voxtal
