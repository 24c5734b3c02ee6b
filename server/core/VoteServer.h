// The server program without its windows: the settings, the vote core, the two network
// servers, and keeping and saving lessons. The windows show what it reports; every failure
// comes back as a value for them to put in a box.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "CloseTimer.h"
#include "Config.h"
#include "Files.h"
#include "VoteCore.h"

namespace voxtal {

class LessonJournal;
class VoteListener;
class WebServer;
namespace discovery {
class ServicePublisher;
}

// The lesson's journal the settings name: JournalFile, else journal-PORT.bin (the vote port)
// in the user's data folder; empty when there is no such folder.
std::string JournalFilePath(const ServerConfig& config);

class VoteServer {
public:
    // Reads the settings: the built-in defaults, then adjustDefaults (tests point the settings
    // at a folder of their own), then the settings file. Starts nothing, so the language can
    // be installed before anything is shown.
    explicit VoteServer(std::function<void(ServerConfig&)> adjustDefaults = {});
    // Stops both servers before the core goes: their workers record into it until joined.
    ~VoteServer();
    VoteServer(const VoteServer&) = delete;
    VoteServer& operator=(const VoteServer&) = delete;

    // The settings file exists but could not be read. The settings are then the built-in
    // ones.
    const FileStatus& SettingsError() const { return settingsError_; }

    // Who hears of changed results (see VoteCore::SetRefreshNotice); only while no server
    // runs.
    void SetRefreshNotice(std::function<void()> notice) {
        core_.SetRefreshNotice(std::move(notice));
    }
    // How long a web connection may take to deliver its request; before Start.
    void SetRequestTimeout(std::chrono::milliseconds timeout);

    // Puts the settings to work: the default captions in the installed language, the core's
    // rules and limits, then the vote listener and the web server. After a settings error
    // (SettingsError) nothing starts. A server that cannot start is left not running and the
    // other one starts all the same, and the text of each failure comes back, one a line (a
    // port taken by another program in the interface's words, naming the port).
    std::optional<std::string> Start();
    // Closes both servers and every connection and withdraws the announcement; the lesson is
    // complete afterwards.
    void Stop();

    // The announcement of the vote listener on the local network (DNS-SD); null while none
    // runs. It is made by Start when the listener runs, Discovery is on and there is an event
    // loop to drive it.
    const discovery::ServicePublisher* Announcement() const { return announcement_.get(); }

    // The port was taken at start-up, so that server does not run.
    bool ListenerPortTaken() const { return listenerPortTaken_; }
    bool WebPortTaken() const { return webPortTaken_; }

    // The lesson's name: kept in the user's own settings, so it stays across clears and
    // restarts until it is changed. SetLessonName tidies it (NormalLessonName) and returns
    // false when it could not be kept for the next start (it holds for this run all the same).
    std::string LessonName() const { return core_.LessonName(); }
    bool SetLessonName(std::string_view typed);
    // Who hears that the journal stopped (its reason) or works again (empty); called on the
    // journal's thread. Before Start.
    void SetJournalWarning(std::function<void(const std::string& reason)> warning) {
        std::lock_guard lock(warningMutex_);
        journalWarning_ = std::move(warning);
    }
    // The lesson a former run left in its journal, restored at Start and not yet answered for:
    // continued, or kept and cleared.
    const std::optional<LessonSummary>& RestoredLesson() const { return restored_; }
    void ContinueRestoredLesson() { restored_.reset(); }
    // The end of the program, after its lesson was kept (or not): the journal goes when the
    // lesson was kept and no restored lesson waits for an answer, else it stays for the next
    // start.
    void EndJournal(bool lessonKept);
    // The journal itself; nullptr when the settings keep none (tests, the benchmark).
    LessonJournal* Journal() { return journalOn_ ? journal_.get() : nullptr; }

    // The history file the settings name; empty when none is kept.
    std::string HistoryPath() const { return HistoryFilePath(config_); }
    // Ends the lesson: it is kept in the history before it leaves the core, so one that
    // cannot be kept stays as it was, addresses included; votes recorded meanwhile start the
    // next lesson, which starts open, with no timer.
    // A failure names the history file.
    FileStatus ClearLesson();
    // Keeps a lesson that counted a vote: its results file and its history row, when history
    // is kept. A failure names the history file.
    FileStatus KeepLesson(const Lesson& lesson);
    // Closing the vote (see VoteCore::SetVotingOpen). VotingOpen may be called from any
    // thread; the rest belong to the window thread. Opening or closing by hand stops the
    // timer; the announcement on the local network carries the state ("state=open" or
    // "state=closed").
    bool VotingOpen() const { return core_.VotingOpen(); }
    void SetVotingOpen(bool open);
    // Opens the vote and closes it after this time.
    void CloseVotingIn(std::chrono::seconds duration);
    // The time left before the timer closes the vote; nullopt without a timer.
    std::optional<std::chrono::seconds> TimeToClose() const;
    // Closes the vote when the timer's time is up; true when it closed now. The window calls
    // it often enough for its countdown.
    bool PollCloseTimer();
    // The clock of the timer (tests); before any timer is set.
    void SetTimerClock(CloseTimer::Clock clock) { closeTimer_ = CloseTimer(std::move(clock)); }

    // Writes the current lesson's results file; the core is locked only to copy.
    FileStatus SaveResults(const std::string& path);

    ServerConfig& Config() { return config_; }
    VoteCore& Core() { return core_; }
    const VoteCore& Votes() const { return core_; }
    VoteListener& Listener() { return *listener_; }
    WebServer& Web() { return *web_; }

private:
    // Gives the web server the secret of the phones' tokens, kept across runs when it can be.
    void KeepDeviceSecret();
    void Announce(int httpPort);
    // Restores a former run's lesson from the journal, then journals this one.
    void StartJournal();

    ServerConfig config_;
    FileStatus settingsError_;
    // The core outlives both servers.
    VoteCore core_;
    std::unique_ptr<VoteListener> listener_;
    std::unique_ptr<WebServer> web_;
    std::unique_ptr<discovery::ServicePublisher> announcement_;
    CloseTimer closeTimer_;
    bool listenerPortTaken_ = false;
    bool webPortTaken_ = false;
    std::unique_ptr<LessonJournal> journal_;
    bool journalOn_ = false;
    UniqueFd journalLock_;  // held while this copy journals
    bool journalEnded_ = false;
    std::optional<LessonSummary> restored_;
    std::mutex warningMutex_;  // the journal's thread calls the warning
    std::function<void(const std::string&)> journalWarning_;
};

}  // namespace voxtal
