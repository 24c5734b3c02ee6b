// The client window: three face pictures, a click sends that grade to the server.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <functional>
#include <memory>

#include "Config.h"
#include "LogOffQuestion.h"

class QAction;
class QMenu;
class QMenuBar;
class QStatusBar;
class QTimer;

namespace voxtal {

class ServerChooser;
class ServerSearch;
class ServerSource;

using TConfig = ClientConfig;

// A picture that reports a click (press and release of the left button on it) and carries
// the grade it stands for.
class ClickImage : public QLabel {
    Q_OBJECT

public:
    ClickImage(int tag, QWidget* parent);
    int Tag() const { return tag_; }

signals:
    void Click(ClickImage* sender);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int tag_;
    bool pressed_ = false;
};

class TVoxtalClientForm : public QMainWindow {
    Q_OBJECT

public:
    // adjustDefaults runs right after the built-in defaults are set and before the settings
    // file is read; tests use it to point the settings at a folder of their own.
    explicit TVoxtalClientForm(QWidget* parent = nullptr,
                               std::function<void(TConfig&)> adjustDefaults = {});
    ~TVoxtalClientForm() override;

    // True while a click's send and the box reporting its outcome are under way.
    bool Sending() const { return IsSending; }
    // The dialog "Выбор сервера" while it is open (TCPServerHost=auto only).
    ServerChooser* Chooser() const { return ServerDialog; }

    TConfig Config;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void FormCreate(const std::function<void(TConfig&)>& adjustDefaults);
    void Image_M5Click(ClickImage* sender);
    // The face picture of a grade.
    ClickImage* Picture(int grade) const;
    void SetPicturesCursor(Qt::CursorShape shape);
    void N2Click();
    void N6Click();
    bool FormCloseQuery();
    // TCPServerHost=auto: the search for the teacher's server, the status it shows, the
    // dialog that chooses one.
    void StartSearch();
    void OnServicesChanged();
    void OnSearchAction(int action);
    void ShowServerStatus();
    void OpenServerChooser();
    void UpdateServerChooser();

    ClickImage* Image_M5 = nullptr;
    ClickImage* Image_M3 = nullptr;
    ClickImage* Image_M4 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* N1 = nullptr;
    QAction* N2 = nullptr;
    QMenu* N5 = nullptr;
    QAction* N6 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusText = nullptr;
    bool IsSending = false;
    // Set when the window really closes: a send still under way gives up and no outcome box
    // is shown.
    bool IsClosing = false;
    LogOffQuestion* LogOff = nullptr;
    QAction* NServer = nullptr;
    std::unique_ptr<ServerSource> Source;
    std::unique_ptr<ServerSearch> Search;
    QTimer* SearchDeadline = nullptr;
    ServerChooser* ServerDialog = nullptr;
};

}  // namespace voxtal
