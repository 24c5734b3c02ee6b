// "Название урока…": one editable field for the lesson's name, its drop-down offering the
// names of past lessons.
#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;

namespace voxtal {

class LessonNameDialog : public QDialog {
    Q_OBJECT

public:
    // current: the name now (empty: none); pastNames: the names to offer, newest first.
    LessonNameDialog(QWidget* parent, const QString& current, const QStringList& pastNames);

    // The text of the field as typed.
    QString Name() const;

    QComboBox* NameBox = nullptr;
};

}  // namespace voxtal
