/*
 * A dialog for picking the server to connect to. It offers the servers seen so far, marks the one
 * used last time, and also lets the user type an address. Show fills the list. OpenManualEntry
 * reveals the address field. Choose reads either the typed address or the selected row into
 * choice_ and accepts. The constructor connects the buttons to these slots itself, so a wrong
 * typed address can keep the dialog open and show an error.
 */
#include "ServerChooser.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxtal {

namespace {

// One arg() call: a name holding "%1" stays as written.
QString RowText(const ServerAddress& s) {
    // For example, name "Lab", host "srv" and port 5000 give "Lab — srv:5000".
    return QStringLiteral("%1 — %2:%3").arg(s.name, s.host, QString::number(s.port));
}

}  // namespace

ServerChooser::ServerChooser(int defaultPort, QWidget* parent)
    : QDialog(parent), defaultPort_(defaultPort) {
    setObjectName(QStringLiteral("ServerChooser"));
    setWindowTitle(QCoreApplication::translate("ServerChooser", "Выбор сервера"));
    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("Message"));
    message_->setWordWrap(true);
    layout->addWidget(message_);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("Servers"));
    layout->addWidget(list_);
    address_ = new QLineEdit(this);
    address_->setObjectName(QStringLiteral("Address"));
    address_->setAccessibleName(QCoreApplication::translate("ServerChooser", "Ввести адрес…"));
    address_->hide();
    layout->addWidget(address_);
    addressError_ = new QLabel(this);
    addressError_->setObjectName(QStringLiteral("AddressError"));
    addressError_->setWordWrap(true);
    addressError_->hide();
    layout->addWidget(addressError_);

    auto* buttons = new QDialogButtonBox(this);
    choose_ = buttons->addButton(QCoreApplication::translate("ServerChooser", "Выбрать"),
                                 QDialogButtonBox::AcceptRole);
    manual_ = buttons->addButton(QCoreApplication::translate("ServerChooser", "Ввести адрес…"),
                                 QDialogButtonBox::ActionRole);
    QPushButton* cancel = buttons->addButton(QCoreApplication::translate("ServerChooser", "Отмена"),
                                             QDialogButtonBox::RejectRole);
    choose_->setObjectName(QStringLiteral("Choose"));
    manual_->setObjectName(QStringLiteral("Manual"));
    cancel->setObjectName(QStringLiteral("Cancel"));
    layout->addWidget(buttons);
    // The buttons are handled here: "Выбрать" with a wrong address keeps the dialog open.
    disconnect(buttons, nullptr, this, nullptr);
    connect(choose_, &QPushButton::clicked, this, &ServerChooser::Choose);
    connect(manual_, &QPushButton::clicked, this, &ServerChooser::OpenManualEntry);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(address_, &QLineEdit::returnPressed, this, &ServerChooser::Choose);
    connect(list_, &QListWidget::itemDoubleClicked, this, &ServerChooser::Choose);
    // Choose stays enabled while the address field is visible even if the selection is cleared
    // (row -1).
    connect(list_, &QListWidget::currentRowChanged, this,
            [this](int row) { choose_->setEnabled(address_->isVisible() || row >= 0); });
    choose_->setEnabled(false);
    resize(420, 260);
}

void ServerChooser::Show(const std::vector<ServerAddress>& seen,
                         const std::optional<ServerAddress>& last, const QString& message) {
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    // The selected name is read before rows_ is replaced, so a refresh keeps the same server
    // selected by name even when its position in seen changes.
    const QString selectedName =
        list_->currentRow() >= 0 && list_->currentRow() < static_cast<int>(rows_.size())
            ? rows_[list_->currentRow()].name
            : QString();
    const bool hadSelection = !selectedName.isEmpty();
    list_->clear();
    rows_ = seen;
    int select = -1;
    bool lastSeen = false;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        QString text = RowText(seen[i]);
        // Last time's server is matched only by a non-empty name. It is preselected only when the
        // user had not already selected something.
        if (last && !last->name.isEmpty() && seen[i].name == last->name) {
            text +=
                QLatin1Char(' ') + QCoreApplication::translate("ServerChooser", "(в прошлый раз)");
            lastSeen = true;
            if (!hadSelection) select = static_cast<int>(i);
        }
        // An existing selection that is still present takes precedence over last time's server.
        if (hadSelection && seen[i].name == selectedName) select = static_cast<int>(i);
        list_->addItem(text);
    }
    // If last time's server is absent from seen, it is appended after the rows_ entries as a
    // disabled item, so it can never become choice_.
    if (last && !last->name.isEmpty() && !lastSeen) {
        // Never used blindly: shown, not choosable.
        auto* item = new QListWidgetItem(
            RowText(*last) + QLatin1Char(' ') +
            QCoreApplication::translate("ServerChooser", "(в прошлый раз, не найден)"));
        item->setFlags(Qt::NoItemFlags);
        list_->addItem(item);
    }
    // The list is hidden when there is nothing to show, which leaves the message and manual entry.
    list_->setVisible(list_->count() > 0);
    // A value of -1 clears the selection when nothing matched.
    list_->setCurrentRow(select);
    choose_->setEnabled(address_->isVisible() || select >= 0);
}

void ServerChooser::OpenManualEntry() {
    address_->show();
    choose_->setEnabled(true);
    choose_->setDefault(true);
    address_->setFocus();
}

void ServerChooser::Choose() {
    // Whitespace-only text does not count as a manual address, so Choose falls back to the
    // selected row.
    if (address_->isVisible() && !address_->text().trimmed().isEmpty()) {
        choice_ = ParseManualAddress(address_->text(), defaultPort_);
        // The dialog stays open with the field focused, so the user can correct the address.
        if (!choice_) {
            addressError_->setText(QCoreApplication::translate(
                "ServerChooser",
                "Адрес не подходит: введите ХОСТ или ХОСТ:ПОРТ, порт от 1 до 65535."));
            addressError_->show();
            address_->setFocus();
            return;
        }
        accept();
        return;
    }
    const int row = list_->currentRow();
    // If no valid row is selected, the click does nothing and the dialog remains open.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    choice_ = rows_[row];
    accept();
}

}  // namespace voxtal
