/*
 * Asks the window's close question when the desktop session ends and remembers a Yes for the close
 * that follows. CommitData receives the session manager's request and gets its answer from
 * SessionMayEnd. After a Yes, an application-wide event filter watches for user input, and Forget
 * clears the Yes on any press. AgreedToClose then tells the window whether its close may skip the
 * question.
 */
#include "LogOffQuestion.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include "CommonUnit.h"

namespace voxtal {

bool AskCloseProgram() {
    return AppMessageBox(QCoreApplication::translate("LogOffQuestion", "Закрыть программу?"),
                         QCoreApplication::translate("LogOffQuestion", "Внимание!"),
                         MB_YESNO | MB_ICONQUESTION) == IDYES;
}

LogOffQuestion::LogOffQuestion(QObject* window, std::function<bool()> ask)
    : QObject(window), ask_(std::move(ask)) {
    setObjectName(QStringLiteral("LogOffQuestion"));
#ifndef QT_NO_SESSIONMANAGER
    // The direct connection runs the slot inside the signal's emission, while the session manager
    // it is handed is still in use.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, &LogOffQuestion::CommitData,
                Qt::DirectConnection);
#endif
}

void LogOffQuestion::CommitData(QSessionManager& manager) {
#ifndef QT_NO_SESSIONMANAGER
    // Asking for leave to interact comes first; the answer is handed back before cancelling.
    const bool mayInteract = manager.allowsInteraction();
    const bool mayEnd = SessionMayEnd(mayInteract);
    if (mayInteract) manager.release();
    if (!mayEnd) manager.cancel();
#else
    Q_UNUSED(manager);
#endif
}

bool LogOffQuestion::SessionMayEnd(bool mayInteract) {
    // Clears a Yes from an earlier log-off first, so the question is asked afresh and the filter
    // is never installed twice.
    Forget();
    if (mayInteract && !ask_()) return false;
    agreed_ = true;
    // The filter is installed on the whole application, so input to any window clears the Yes.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    return true;
}

bool LogOffQuestion::AgreedToClose(const QCloseEvent& e) {
    // The title bar's close button is the user's own request, however recent the log-off.
    if (e.spontaneous()) Forget();
    return agreed_;
}

bool LogOffQuestion::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::TouchBegin:
            Forget();
            break;
        default:
            break;
    }
    // Input is only observed here, never swallowed.
    return QObject::eventFilter(watched, e);
}

void LogOffQuestion::Forget() {
    // The filter is removed only when a Yes installed it.
    if (!agreed_) return;
    agreed_ = false;
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

}  // namespace voxtal
