// Answers the programs' dialogs without showing them, and finds modal windows that are shown.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CommonUnit.h"
#include "MessageOKUnit.h"

namespace voxtal::test {

// While it lives, every standard message box, self-closing box and save dialog is answered
// at once and recorded: the standard box with answer, the self-closing box as closed by its
// countdown (2), the save dialog with savePath (empty: cancelled). Addresses handed to the
// browser, and files and folders handed to the desktop, are recorded in opened instead of
// being opened.
class ScopedDialogAnswers {
public:
    struct Box {
        std::string kind;  // "std" for the standard box, "ok" for the self-closing one
        QString caption;
        QString message;
        int64_t flagsOrSeconds;
    };
    struct SaveQuestion {
        QString caption, defaultPath, filter;
    };

    ScopedDialogAnswers() {
        SetMessageBoxHook([this](const QString& message, const QString& caption, uint32_t flags) {
            boxes.push_back({"std", caption, message, flags});
            return decide ? decide(boxes.back()) : answer;
        });
        SetShowMessageOKHook(
            [this](const QString& caption, const QString& message, int32_t seconds) {
                boxes.push_back({"ok", caption, message, seconds});
                return 2;
            });
        SetSaveFileNameHook(
            [this](const QString& caption, const QString& defaultPath, const QString& filter) {
                asked.push_back({caption, defaultPath, filter});
                return savePath;
            });
        SetOpenAddressHook([this](const QString& address) { opened << address; });
        SetOpenLocalFileHook([this](const QString& path) {
            opened << path;
            return openSucceeds;
        });
    }
    ~ScopedDialogAnswers() {
        SetMessageBoxHook({});
        SetShowMessageOKHook({});
        SetSaveFileNameHook({});
        SetOpenAddressHook({});
        SetOpenLocalFileHook({});
    }
    ScopedDialogAnswers(const ScopedDialogAnswers&) = delete;
    ScopedDialogAnswers& operator=(const ScopedDialogAnswers&) = delete;

    // How many boxes showed this message.
    std::size_t Count(const QString& message) const {
        return static_cast<std::size_t>(std::count_if(
            boxes.begin(), boxes.end(), [&](const Box& b) { return b.message == message; }));
    }

    int answer = IDYES;
    // When set, answers each standard box instead of `answer` (it may also act, e.g. vote or
    // make a failing file writable, while the box would be open).
    std::function<int(const Box&)> decide;
    QString savePath;
    std::vector<Box> boxes;
    std::vector<SaveQuestion> asked;  // the save dialogs, in order
    QStringList opened;
    // Whether the desktop has a program for the files opened (see OpenLocalFile).
    bool openSucceeds = true;
};

// Calls show, which opens a modal window, and hands that window to act once it is up (inside
// the window's own loop). act must not block; it usually ends by closing the window.
template <class Window, class Show>
auto WithModal(const std::function<void(Window*)>& act, Show show) {
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* w = qobject_cast<Window*>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) return;
        poll.stop();
        act(w);
    });
    poll.start();
    return show();
}

}  // namespace voxtal::test
