/*
 * Builds the lesson-name dialog: one editable combo box prefilled with the current name and
 * listing past names. After the dialog closes, Name reads the field back.
 */
#include "LessonNameDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "LessonName.h"

namespace voxtal {

LessonNameDialog::LessonNameDialog(QWidget* parent, const QString& current,
                                   const QStringList& pastNames)
    : QDialog(parent) {
    setObjectName(QStringLiteral("LessonNameDialog"));
    setWindowTitle(QCoreApplication::translate("TVoxtalSeverForm", "Название урока"));
    auto* layout = new QVBoxLayout(this);
    NameBox = new QComboBox(this);
    NameBox->setObjectName(QStringLiteral("NameBox"));
    NameBox->setEditable(true);
    // The field keeps what is typed; a choice from the list only fills it.
    NameBox->setInsertPolicy(QComboBox::NoInsert);
    NameBox->addItems(pastNames);
    // Set after addItems, which would otherwise leave the first past name in the field.
    NameBox->setEditText(current);
    // Caps typed input at kLessonNameMaxChars characters.
    NameBox->lineEdit()->setMaxLength(static_cast<int>(kLessonNameMaxChars));
    NameBox->setAccessibleName(windowTitle());
    NameBox->setMinimumContentsLength(30);
    layout->addWidget(NameBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // With the whole text selected and the focus in the field, the first key typed replaces the
    // current name.
    NameBox->lineEdit()->selectAll();
    NameBox->setFocus();
}

QString LessonNameDialog::Name() const {
    // For an editable combo box this is the edit field's text, even when it matches no list entry.
    return NameBox->currentText();
}

}  // namespace voxtal
