// What the English interface tests share: the texts a widget tree shows and the fixture that
// installs the English translation for one surface of the programs.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextEdit>
#include <algorithm>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "CommonUnit.h"
#include "DialogAnswers.h"
#include "FakeServer.h"
#include "Language.h"
#include "ScratchDir.h"

namespace voxtal::l10n_test {

// True as soon as one character lies in 0x0400–0x052F, the Cyrillic and Cyrillic Supplement
// blocks: "OK." gives false and "Да" gives true; characters outside that range are not counted.
inline bool HasCyrillic(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x052F) return true;
    return false;
}

// Empty texts are left out, so an unset tooltip adds nothing, and an empty result means nothing
// was read at all.
inline void Add(QStringList& out, const QString& text) {
    if (!text.isEmpty()) out << text;
}

// Reads the action's label, its tips, its shortcut as the platform writes it, and the title of the
// menu the action opens, if there is one.
inline void AddAction(QStringList& out, const QAction* action) {
    Add(out, action->text());
    Add(out, action->toolTip());
    Add(out, action->statusTip());
    Add(out, action->shortcut().toString(QKeySequence::NativeText));
    if (action->menu()) Add(out, action->menu()->title());
}

// Every text a widget tree shows or hands to a screen reader.
inline QStringList TextsOf(const QWidget* root) {
    // The root comes first, then every descendant widget, since findChildren searches the whole
    // tree by default.
    QStringList out;
    QList<const QWidget*> widgets{root};
    for (const QWidget* w : root->findChildren<QWidget*>()) widgets << w;
    for (const QWidget* w : widgets) {
        Add(out, w->windowTitle());
        Add(out, w->toolTip());
        Add(out, w->statusTip());
        Add(out, w->whatsThis());
        Add(out, w->accessibleName());
        Add(out, w->accessibleDescription());
        if (auto* l = qobject_cast<const QLabel*>(w)) Add(out, l->text());
        if (auto* b = qobject_cast<const QAbstractButton*>(w)) Add(out, b->text());
        if (auto* m = qobject_cast<const QMenu*>(w)) Add(out, m->title());
        if (auto* p = qobject_cast<const QPlainTextEdit*>(w)) Add(out, p->toPlainText());
        if (auto* t = qobject_cast<const QTextEdit*>(w)) Add(out, t->toPlainText());
        // Header and cell texts come from the model, so a table without a model adds nothing.
        if (auto* t = qobject_cast<const QTableView*>(w); t && t->model()) {
            const QAbstractItemModel* m = t->model();
            for (int c = 0; c < m->columnCount(); ++c)
                Add(out, m->headerData(c, Qt::Horizontal).toString());
            // Rows are made alike: the first thousand stand for a long table.
            for (int r = 0; r < std::min(m->rowCount(), 1000); ++r)
                for (int c = 0; c < m->columnCount(); ++c)
                    Add(out, m->index(r, c).data().toString());
        }
        // Actions attached to each widget, and after the loop every QAction object under root, so
        // an action that belongs to no widget is still read; an action met both ways is added
        // twice, which a check made text by text does not mind.
        for (const QAction* a : w->actions()) AddAction(out, a);
    }
    for (const QAction* a : root->findChildren<QAction*>()) AddAction(out, a);
    return out;
}

// Texts of the boxes and file questions the dialog answers recorded: caption and message of each
// box, and caption, default path and filter of each question; unlike Add, empty texts are kept
// here.
inline QStringList TextsOf(const test::ScopedDialogAnswers& dialogs) {
    QStringList out;
    for (const auto& box : dialogs.boxes) out << box.caption << box.message;
    for (const auto& q : dialogs.asked) out << q.caption << q.defaultPath << q.filter;
    return out;
}

// Replaces Config.ini in dir with a [Voxtal] section followed by the body, so each line of the
// body must end in "\n".
inline void WriteSettings(const test::ScratchDir& dir, const std::string& body) {
    std::ofstream(dir.Path() + "/Config.ini", std::ios::binary) << "[Voxtal]\n" << body;
}

// Each of the two port lines takes its own test::ClosedPort() value.
inline std::string FreePorts() {
    return "TCPServerPort=" + std::to_string(test::ClosedPort()) +
           "\nHTTPServerPort=" + std::to_string(test::ClosedPort()) + "\n";
}

// One surface of the programs and how to gather what it shows.
struct Surface {
    const char* name;
    // Given the fixture's dialog answers and scratch folder; returns every text the surface showed
    // on the way.
    std::function<QStringList(test::ScopedDialogAnswers&, const test::ScratchDir&)> texts;
};

// Lets googletest print a Surface parameter as its name rather than as raw bytes.
inline void PrintTo(const Surface& surface, std::ostream* os) {
    *os << surface.name;
}

// Each test switches both the program's translation and Qt's own to English and puts Russian back
// afterwards, so later tests in the same process start from Russian.
class EnglishInterface : public testing::TestWithParam<Surface> {
protected:
    void SetUp() override {
        // The test stops here if "en" is not the language actually installed.
        ASSERT_EQ(InstallTranslation("en"), "en");
        LoadQtTranslations(QStringLiteral("en"));
    }
    void TearDown() override {
        InstallTranslation("ru");
        LoadQtTranslations(QStringLiteral("ru"));
    }
    test::ScopedDialogAnswers dialogs_;
    // Declared after dialogs_, so the scratch folder is destroyed before the dialog answers.
    test::ScratchDir dir_;
};

}  // namespace voxtal::l10n_test
