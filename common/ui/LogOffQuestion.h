// The close question of a main window when the desktop session ends (log-off or shutdown).
#pragma once

#include <QObject>
#include <functional>

class QCloseEvent;
class QSessionManager;

namespace voxtal {

// The close question of both main windows ("Закрыть программу?", Yes and No, Yes the
// default); true when the user answered Yes.
bool AskCloseProgram();

// Owned by a main window. When the session ends, the desktop asks every program whether it
// may end: the window's own close question comes up, and No refuses the log-off. A Yes is
// remembered, so the close that Qt's quit path sends once the session really ends does not
// ask a second time. Another program may still cancel the log-off, and nothing tells us so:
// the remembered Yes is therefore forgotten as soon as the user works with the program again
// (a mouse button or key pressed), and it never answers a close from the window's title bar.
class LogOffQuestion : public QObject {
    Q_OBJECT

public:
    // ask: the window's close question; true lets the program end.
    LogOffQuestion(QObject* window, std::function<bool()> ask);

    // The desktop's question; true lets the session end. Without leave to interact the
    // program lets it end without asking, as if Yes had been answered.
    bool SessionMayEnd(bool mayInteract);

    // True when this close was agreed to at log-off and need not ask again.
    bool AgreedToClose(const QCloseEvent& e);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void CommitData(QSessionManager& manager);
    void Forget();

    std::function<bool()> ask_;
    bool agreed_ = false;
};

}  // namespace voxtal
