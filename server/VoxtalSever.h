// The results window of the server program, which also owns the server's state: the vote
// core, the settings and the two network servers.
#pragma once

#include <functional>
#include <memory>

#include <QEvent>
#include <QLabel>
#include <QMainWindow>

#include "Config.h"
#include "VoteCore.h"

namespace voxtal {

class TVoteListener;
class TWebServer;

using TConfig = TServerConfig;

// The refresh notice posted to the window whenever the shown results may have changed.
constexpr QEvent::Type WM_UPDATE_RESULTS = static_cast<QEvent::Type>(0x0401);

class TVoxtalSeverForm : public QMainWindow {
    Q_OBJECT

public:
    // adjustDefaults runs right after the built-in defaults are set and before the settings
    // file is read; tests use it to point the settings at a folder of their own.
    explicit TVoxtalSeverForm(QWidget* parent = nullptr,
                              std::function<void(TConfig&)> adjustDefaults = {});
    ~TVoxtalSeverForm() override;

    void RecordVote(std::string_view SenderName, std::string_view PeerAddress,
                    std::string_view GradeText) {
        Core.RecordVote(SenderName, PeerAddress, GradeText);
    }
    void ClearResults() { Core.ClearResults(); }

    const TVoteCore& VoteCore() const { return Core; }
    TVoteListener& VoteListener() { return *IdTCPServer; }
    TWebServer& WebServer() { return *IdHTTPServer; }

    TConfig Config;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void FormCreate(const std::function<void(TConfig&)>& adjustDefaults);
    bool FormCloseQuery();
    void FormClose();
    void UpdateResults();

    std::unique_ptr<TVoteListener> IdTCPServer;
    QLabel* Label5 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label3 = nullptr;
    std::unique_ptr<TWebServer> IdHTTPServer;

    TVoteCore Core;
};

}  // namespace voxtal
