/*
 * Ties the settings, the vote core, the vote listener, the web server, the lesson journal and the
 * network announcement together. The constructor only reads settings; Start applies them to the
 * core, keeps the tokens' secret, restores and starts the journal, sets the ports, then activates
 * each server separately and gathers every failure into one text. Stop and the destructor undo
 * this in order: the announcement goes, both servers are deactivated, and the journal is ended
 * only afterwards. Clearing, keeping and saving lessons go through the core and the file helpers.
 */
#include "VoteServer.h"

#include <fcntl.h>
#include <sys/file.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QSysInfo>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <system_error>

#include "DeviceTokens.h"
#include "Discovery.h"
#include "Files.h"
#include "LessonFiles.h"
#include "LessonJournal.h"
#include "LessonName.h"
#include "Listening.h"
#include "Text.h"
#include "VoteListener.h"
#include "WebServer.h"

namespace voxtal {

// core_ and config_ are declared before the servers, so both exist when the servers are handed
// references to them; config_ is only filled in afterwards, by the body.
VoteServer::VoteServer(std::function<void(ServerConfig&)> adjustDefaults)
    : listener_(std::make_unique<VoteListener>(core_)),
      web_(std::make_unique<WebServer>(core_, config_)),
      journal_(std::make_unique<LessonJournal>()) {
    SetDefaultConfig(config_);
    if (adjustDefaults) adjustDefaults(config_);
    settingsError_ = LoadConfig(config_);
    core_.SetLessonName(KeptLessonName());
}

bool VoteServer::SetLessonName(std::string_view typed) {
    std::string name = NormalLessonName(typed);
    core_.SetLessonName(name);
    // Only the lesson record of the announcement changes; the other records stay as Announce set
    // them.
    if (announcement_) announcement_->SetTxtRecords({{"lesson", name}});
    return KeepLessonName(name);
}

VoteServer::~VoteServer() {
    // The servers are stopped before the journal ends, so no worker records a vote into a journal
    // that is going away.
    Stop();
    // An end that did not say otherwise (a window closed without ending the program) leaves
    // no journal behind.
    if (!journalEnded_) EndJournal(true);
}

void VoteServer::SetRequestTimeout(std::chrono::milliseconds timeout) {
    web_->SetRequestTimeout(timeout);
}

std::optional<std::string> VoteServer::Start() {
    // After a settings error nothing starts and no failure text comes back; the error is read
    // through SettingsError instead.
    if (settingsError_) return std::nullopt;
    try {
        // The core's rules and limits are set before either server is active, so the first vote
        // already meets them; a throw here returns its message before anything listens.
        TranslateDefaultHints(config_);
        core_.SetOneIPOneVoice(config_.IsOneIPOneVoice);
        core_.SetMaxLogLines(config_.MaxLogLines);
        core_.SetMaxLogMegabytes(config_.MaxLogMegabytes);
        core_.SetMaxDevicesPerAddress(config_.MaxDevicesPerAddress);
        KeepDeviceSecret();
        StartJournal();
        listener_->SetPort(config_.TCPServerPort);
        web_->SetPort(config_.HTTPServerPort);
        listener_->SetMaxConnectionsPerAddress(config_.MaxConnectionsPerAddress);
        web_->SetMaxConnectionsPerAddress(config_.MaxConnectionsPerAddress);
    } catch (const std::exception& e) {
        return e.what();
    }
    // Each server that can start does: phones still vote when only the vote port is taken.
    std::string failures;
    // Returns true when the server is active; otherwise appends its failure to failures, a CR LF
    // between two failures, and sets taken only for an address already in use.
    const auto activate = [&failures](auto& server, int32_t port, bool& taken) {
        std::string failure;
        try {
            server.Activate();
            return true;
        } catch (const net::BindError& e) {
            taken = e.code() == std::errc::address_in_use;
            // The setting is masked to 16 bits to name it as a port.
            failure = taken ? QCoreApplication::translate("VoteServer",
                                                          "Порт %1 уже занят другой программой.")
                                  .arg(port & 0xFFFF)
                                  .toStdString()
                            : e.what();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failures.empty()) failures += "\r\n";
        failures += failure;
        return false;
    };
    const bool listening = activate(*listener_, config_.TCPServerPort, listenerPortTaken_);
    const bool serving = activate(*web_, config_.HTTPServerPort, webPortTaken_);
    // Announced only when the vote listener runs; the bound web port when the web server runs,
    // else the configured one.
    if (listening) Announce(serving ? web_->LocalPort() : config_.HTTPServerPort & 0xFFFF);
    if (failures.empty()) return std::nullopt;
    return failures;
}

void VoteServer::KeepDeviceSecret() {
    // A secret that cannot be kept only makes the phones' tokens last until the program ends.
    const std::string path = DeviceKeyFilePath(config_);
    std::string reason;
    // An empty reason means the secret was kept.
    web_->SetDeviceSecret(DeviceTokens::KeptSecret(path, reason));
    if (!reason.empty())
        std::fprintf(stderr, "The key of the phones' tokens is not kept in \"%s\": %s\n",
                     path.c_str(), reason.c_str());
}

void VoteServer::Announce(int httpPort) {
    // The daemon's client runs on the event loop of this thread; a program without one (the
    // core's own tests) announces nothing.
    if (!config_.Discovery || QCoreApplication::instance() == nullptr) return;
    const QString host = QSysInfo::machineHostName();
    // A blank or all-whitespace ServerName falls back to the host name's first label:
    // "lab-pc.local" gives "lab-pc".
    const std::string name = text::Trim(config_.ServerName).empty()
                                 ? host.section(u'.', 0, 0).toStdString()
                                 : config_.ServerName;
    announcement_ =
        std::make_unique<discovery::ServicePublisher>(discovery::ServicePublisher::Service{
            name,
            discovery::kVoxtalServiceType,
            static_cast<uint16_t>(listener_->LocalPort()),
            {"v=1", "http=" + std::to_string(httpPort), "host=" + host.toStdString(),
             std::string("state=") + (VotingOpen() ? "open" : "closed"),
             "lesson=" + core_.LessonName()}});
}

std::string JournalFilePath(const ServerConfig& config) {
    if (!config.JournalFile.empty()) return config.JournalFile;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) return {};
    QDir().mkpath(folder);
    // Servers of one user on different vote ports keep lessons of their own.
    return QDir(folder)
        .filePath(QStringLiteral("journal-%1.bin").arg(config.TCPServerPort & 0xFFFF))
        .toStdString();
}

void VoteServer::StartJournal() {
    if (!config_.Journal || journalOn_) return;
    const std::string path = JournalFilePath(config_);
    if (path.empty()) return;
    // A second copy on the same port (one the system chooses, or started past the guard)
    // neither restores nor journals over the first one's lesson.
    UniqueFd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // LOCK_NB makes a second copy give up at once instead of waiting; the open descriptor holds
    // the lock for as long as journalLock_ keeps it.
    if (!lock || ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "The lesson is not journalled: \"%s\" is in use.\n", path.c_str());
        return;
    }
    journalLock_ = std::move(lock);
    std::string bytes;
    ReadLimits limits;
    limits.regularOnly = true;
    // A lesson counts as restored only when the file was read, the core restored from it and it
    // holds a vote or a record.
    if (!ReadWholeFile(path, bytes, limits) && core_.RestoreJournal(bytes) != 0) {
        const Lesson lesson = core_.CurrentLesson();
        if (lesson.summary.Total() > 0 || lesson.records.Size() > 0) restored_ = lesson.summary;
    }
    // The file's copy is dropped before journalling starts.
    bytes = std::string();
    // About twice the memory the lesson may take.
    const int64_t megabytes = std::clamp<int64_t>(config_.MaxLogMegabytes, 1, 1 << 20);
    // Shifting megabytes by 21 gives twice that many MiB: 50 becomes 100 MiB; the clamp keeps the
    // shift in range.
    const auto bound = static_cast<std::size_t>(megabytes) << 21;
    journal_->Start(
        path, config_.JournalSyncMs, bound, [this] { core_.RestartJournal(); },
        [this](const std::string& reason) {
            // Locked because SetJournalWarning may replace the callback while the journal's thread
            // calls it.
            std::lock_guard lock(warningMutex_);
            if (journalWarning_) journalWarning_(reason);
        });
    core_.AttachJournal(journal_.get());
    journalOn_ = true;
}

void VoteServer::EndJournal(bool lessonKept) {
    journalEnded_ = true;
    core_.AttachJournal(nullptr);
    // The file stays for the next start when the lesson was not kept or a restored lesson still
    // waits for an answer.
    if (lessonKept && !restored_)
        journal_->Remove();
    else
        journal_->Stop();
    // Removed while still held: no file of the journal's stays when it goes.
    if (journalLock_) ::unlink((journal_->Path() + ".lock").c_str());
    journalLock_.Reset();
}

void VoteServer::Stop() {
    announcement_.reset();
    listener_->Deactivate();
    web_->Deactivate();
}

FileStatus VoteServer::ClearLesson() {
    // No vote sees the lesson half cleared while it is written.
    const Lesson ended = core_.BeginClear();
    // On failure EndClear is not called, so the lesson stays in the core unchanged.
    if (FileStatus error = KeepLesson(ended)) return error;
    core_.EndClear(ended);
    SetVotingOpen(true);
    restored_.reset();
    return std::nullopt;
}

void VoteServer::SetVotingOpen(bool open) {
    // Cancelled even when the state is unchanged, so opening or closing by hand always stops the
    // timer.
    closeTimer_.Cancel();
    if (open == core_.VotingOpen()) return;
    core_.SetVotingOpen(open);
    if (announcement_) announcement_->SetTxtRecords({{"state", open ? "open" : "closed"}});
}

void VoteServer::CloseVotingIn(std::chrono::seconds duration) {
    // Opened before the timer starts, since SetVotingOpen cancels any running timer.
    SetVotingOpen(true);
    closeTimer_.Start(duration);
}

std::optional<std::chrono::seconds> VoteServer::TimeToClose() const {
    if (!closeTimer_.Running()) return std::nullopt;
    return closeTimer_.Left();
}

bool VoteServer::PollCloseTimer() {
    if (!closeTimer_.Due()) return false;
    SetVotingOpen(false);
    return true;
}

FileStatus VoteServer::KeepLesson(const Lesson& lesson) {
    return KeepLessonFiles(HistoryPath(), lesson, std::time(nullptr));
}

FileStatus VoteServer::SaveResults(const std::string& path) {
    const Lesson lesson = core_.CurrentLesson();
    return WriteFileAtomically(path, ResultsCsv(lesson, std::time(nullptr)));
}

}  // namespace voxtal
