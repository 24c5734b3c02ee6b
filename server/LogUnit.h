// The log window of the server program: the vote log in an editable text box.
#pragma once

#include <QDialog>
#include <QRect>

class QPlainTextEdit;

namespace voxtal {

class TLogForm : public QDialog {
    Q_OBJECT

public:
    explicit TLogForm(QWidget* parent = nullptr);

    // Replaces the whole content of the text box; the text has CR LF after every line.
    void SetLogText(const QString& text);
    // Shows the window modally until the user closes it. The first time it is centred over
    // its parent; afterwards it reappears where and as large as it was last.
    void ShowModal();

    QPlainTextEdit* Memo1 = nullptr;

protected:
    void hideEvent(QHideEvent* e) override;
    // An ordinary window: Escape does not close it (only the title bar does).
    void keyPressEvent(QKeyEvent* e) override;

private:
    QRect lastGeometry_;
    bool shownBefore_ = false;
};

}  // namespace voxtal
