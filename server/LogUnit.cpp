/*
 * The server's log window: a dialog whose only content is a plain text box filling it edge to
 * edge. SetLogText refills the box, and ShowModal runs it modally. hideEvent records the window's
 * geometry each time it closes, so the next ShowModal brings it back at the same place and size.
 * Escape is swallowed, so only the title bar closes it.
 */
#include "LogUnit.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "CommonUnit.h"

namespace voxtal {

TLogForm::TLogForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LogForm"));
    setWindowTitle(QStringLiteral("Вокстал (лог)"));
    // An ordinary resizable window with the usual title bar buttons.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    setFont(AppFont());

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
    resize(667, 306);
}

void TLogForm::SetLogText(const QString& text) {
    QString plain = text;
    // Windows line ends are turned into single LF before the text goes into the box.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Memo1->setPlainText(plain);
}

void TLogForm::ShowModal() {
    if (shownBefore_) setGeometry(lastGeometry_);  // also keeps Qt from centring it again
    exec();
}

void TLogForm::hideEvent(QHideEvent* e) {
    // Taken on every hide, including the close that ends exec(), so the next ShowModal can restore
    // it.
    lastGeometry_ = geometry();
    shownBefore_ = true;
    QDialog::hideEvent(e);
}

void TLogForm::keyPressEvent(QKeyEvent* e) {
    // Accepting and dropping the key keeps QDialog's default Escape handling from rejecting and
    // closing the dialog.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace voxtal
