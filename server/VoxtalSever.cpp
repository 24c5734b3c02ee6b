/*
 * Builds the results window, which shows three vote counters and owns the vote core, the settings
 * and the TCP and HTTP servers. The core's refresh notice posts WM_UPDATE_RESULTS to the window,
 * and event turns each such event into new label texts from a snapshot of the counts. Settings are
 * set, adjusted, loaded and applied in that order before both servers start. Closing asks the user
 * first and then stops both servers.
 */
#include "VoxtalSever.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>

#include "CommonUnit.h"
#include "VoteListener.h"
#include "WebServer.h"

namespace voxtal {

TVoxtalSeverForm::TVoxtalSeverForm(QWidget* parent, std::function<void(TConfig&)> adjustDefaults)
    : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Вокстал (результаты)"));
    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    Label5 = new QLabel(QStringLiteral("0"), central);
    Label4 = new QLabel(QStringLiteral("0"), central);
    Label3 = new QLabel(QStringLiteral("0"), central);
    row->addWidget(Label5);
    row->addWidget(Label4);
    row->addWidget(Label3);
    setCentralWidget(central);

    // Both servers get the core by reference; they exist before FormCreate sets their ports and
    // starts them.
    IdTCPServer = std::make_unique<TVoteListener>(Core);
    IdHTTPServer = std::make_unique<TWebServer>(Core, Config);
    FormCreate(adjustDefaults);
}

TVoxtalSeverForm::~TVoxtalSeverForm() {
    // The servers stop before the lists go, so no connection can reach freed data.
    FormClose();
}

void TVoxtalSeverForm::FormCreate(const std::function<void(TConfig&)>& adjustDefaults) {
    // The lists start empty and the counters at 0 with the core itself.
    Core.SetRefreshNotice([this] {
        // Posting rather than calling lets the notice come from any thread, while the labels are
        // still set on the window's own thread.
        QCoreApplication::postEvent(this, new QEvent(WM_UPDATE_RESULTS));
    });
    // One refresh is queued at once, so the labels are set from the core when the event loop first
    // runs.
    QCoreApplication::postEvent(this, new QEvent(WM_UPDATE_RESULTS));
    try {
        SetDefaultConfig(Config);
        if (adjustDefaults) adjustDefaults(Config);
        LoadConfig(Config);
        Core.SetOneIPOneVoice(Config.IsOneIPOneVoice);
        IdTCPServer->SetPort(Config.TCPServerPort);
        IdHTTPServer->SetPort(Config.HTTPServerPort);
        IdTCPServer->Activate();
        IdHTTPServer->Activate();
    } catch (const std::exception& e) {
        // The window opens all the same; the steps after the failed one do not run.
        ShowErrorBox(QString::fromUtf8(e.what()));
    }
}

bool TVoxtalSeverForm::event(QEvent* e) {
    if (e->type() == WM_UPDATE_RESULTS) {
        UpdateResults();
        return true;
    }
    return QMainWindow::event(e);
}

void TVoxtalSeverForm::UpdateResults() {
    Core.RefreshStarted();
    const TVoteCore::Counts counts = Core.Snapshot();
    // counts[0] goes to Label3, the rightmost label, and counts[2] goes to Label5, the leftmost.
    Label3->setText(QString::number(counts[0]));
    Label4->setText(QString::number(counts[1]));
    Label5->setText(QString::number(counts[2]));
}

bool TVoxtalSeverForm::FormCloseQuery() {
    return AppMessageBox(QStringLiteral("Закрыть программу?"), QStringLiteral("Внимание!"),
                         MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TVoxtalSeverForm::FormClose() {
    IdTCPServer->Deactivate();
    IdHTTPServer->Deactivate();
}

void TVoxtalSeverForm::closeEvent(QCloseEvent* e) {
    if (!FormCloseQuery()) {
        // Ignoring the event keeps the window open and the servers running.
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}

}  // namespace voxtal
