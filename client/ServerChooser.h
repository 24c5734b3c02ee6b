// The dialog "Выбор сервера": the servers seen, updated while it is open, and the manual entry
// of an address.
#pragma once

#include <QDialog>
#include <optional>
#include <vector>

#include "ServerSearch.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace voxtal {

class ServerChooser : public QDialog {
    Q_OBJECT

public:
    // defaultPort: the port of an address typed without one.
    ServerChooser(int defaultPort, QWidget* parent);

    // The list: the services seen, the last choice marked (and listed, not choosable, when it
    // is a service not seen); message: a sentence above the list, or none. A row selected
    // stays selected while it is listed.
    void Show(const std::vector<ServerAddress>& seen, const std::optional<ServerAddress>& last,
              const QString& message);
    // Opens the manual entry, its field focused.
    void OpenManualEntry();

    // After accept: what was chosen.
    const std::optional<ServerAddress>& Choice() const { return choice_; }

private:
    void Choose();

    int defaultPort_;
    QLabel* message_ = nullptr;
    QListWidget* list_ = nullptr;
    QLineEdit* address_ = nullptr;
    QLabel* addressError_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* manual_ = nullptr;
    std::vector<ServerAddress> rows_;  // the list's choosable rows, in order
    std::optional<ServerAddress> choice_;
};

}  // namespace voxtal
