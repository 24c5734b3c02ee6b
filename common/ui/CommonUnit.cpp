/*
 * Desktop helpers shared by both programs: message boxes, the save dialog, opening addresses and
 * files, and the application font, icon and translations. The message box, save dialog, address
 * opener and file opener each check a replaceable hook first. Each hook is kept in a
 * function-local static and set by its Set function, and the Qt or xdg-open path runs only when
 * the hook tests false. SetUpApplication applies the name, font, icon, the program's own
 * translation and then Qt's translation for the language actually in use.
 */
#include "CommonUnit.h"

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <vector>

#include "Language.h"

namespace voxtal {
namespace {

// A function-local static is constructed on first use, so a hook can be set from any static
// initialiser.
MessageBoxHook& BoxHook() {
    static MessageBoxHook hook;
    return hook;
}

OpenAddressHook& OpenHook() {
    static OpenAddressHook hook;
    return hook;
}

OpenLocalFileHook& OpenFileHook() {
    static OpenLocalFileHook hook;
    return hook;
}

SaveFileNameHook& SaveHook() {
    static SaveFileNameHook hook;
    return hook;
}

}  // namespace

// A hook that tests false puts the Qt dialog back in use.
void SetMessageBoxHook(MessageBoxHook hook) {
    BoxHook() = std::move(hook);
}
void SetOpenAddressHook(OpenAddressHook hook) {
    OpenHook() = std::move(hook);
}
void SetOpenLocalFileHook(OpenLocalFileHook hook) {
    OpenFileHook() = std::move(hook);
}
void SetSaveFileNameHook(SaveFileNameHook hook) {
    SaveHook() = std::move(hook);
}

QString AppSaveFileName(const QString& caption, const QString& defaultPath, const QString& filter) {
    if (SaveHook()) return SaveHook()(caption, defaultPath, filter);
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, defaultPath, filter);
}

int AppMessageBox(const QString& message, const QString& caption, uint32_t flags,
                  const QStringList& buttonTexts) {
    // The hook receives neither buttonTexts nor the defaults and returns the button id itself.
    if (BoxHook()) return BoxHook()(message, caption, flags);

    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(caption);
    // Texts come from outside too (an error naming a file): never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setWindowModality(Qt::ApplicationModal);
    // The high nibble of flags picks the icon and the low nibble picks the buttons; any other
    // value gives no icon or a single OK button.
    switch (flags & 0xF0) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    struct Button {
        QMessageBox::StandardButton standard;
        int id;
    };
    std::vector<Button> buttons;
    switch (flags & 0x0F) {
        case MB_OKCANCEL:
            buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{QMessageBox::Yes, IDYES},
                       {QMessageBox::No, IDNO},
                       {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNO:
            buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
            break;
        case MB_RETRYCANCEL:
            buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        default:
            buttons = {{QMessageBox::Ok, IDOK}};
            break;
    }
    QMessageBox::StandardButtons set;
    for (const Button& b : buttons) set |= b.standard;
    box.setStandardButtons(set);
    // Texts rename the buttons in order, and surplus texts are ignored: MB_YESNO with one text
    // renames only Yes.
    for (qsizetype i = 0; i < buttonTexts.size() && i < static_cast<qsizetype>(buttons.size()); ++i)
        box.button(buttons[static_cast<std::size_t>(i)].standard)->setText(buttonTexts[i]);
    // DEFBUTTON3 is tested first; an index past the set falls back to the first button, so
    // MB_DEFBUTTON3 with MB_OKCANCEL makes OK the default.
    std::size_t defaultIndex = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
    if (defaultIndex >= buttons.size()) defaultIndex = 0;
    box.setDefaultButton(buttons[defaultIndex].standard);
    // Closing the box without a button counts as Cancel where there is one, else as the
    // only button.
    const bool hasCancel = std::any_of(buttons.begin(), buttons.end(),
                                       [](const Button& b) { return b.id == IDCANCEL; });
    if (hasCancel)
        box.setEscapeButton(QMessageBox::Cancel);
    else if (buttons.size() == 1)
        box.setEscapeButton(buttons[0].standard);

    box.exec();
    const auto clicked = box.standardButton(box.clickedButton());
    for (const Button& b : buttons)
        if (b.standard == clicked) return b.id;
    // With no listed button matched, the result mirrors the escape button: Cancel, else the single
    // button, else IDNO (for example for MB_YESNO).
    return hasCancel ? IDCANCEL : (buttons.size() == 1 ? buttons[0].id : IDNO);
}

void ShowErrorBox(const QString& message) {
    // The error box is titled with the application name and has a single OK button.
    AppMessageBox(message, QCoreApplication::applicationName(), MB_OK | MB_ICONERROR);
}

QString GetLocalComputerName() {
    char buf[256] = {};
    // The buffer is zeroed and its last byte is never written, so the name stays terminated even
    // when gethostname truncates it.
    if (gethostname(buf, sizeof buf - 1) != 0) return QString();
    QString name = QString::fromLocal8Bit(buf);
    const qsizetype dot = name.indexOf(u'.');
    // Keeps the short host name, so "lab-pc.school.local" becomes "lab-pc", then at most 15
    // characters.
    if (dot >= 0) name.truncate(dot);
    return name.left(15);
}

void OpenAddress(const QString& address) {
    if (OpenHook()) {
        OpenHook()(address);
        return;
    }
    // Started detached so the program does not wait; the outcome is not reported.
    QProcess::startDetached(QStringLiteral("xdg-open"), {address});
}

bool OpenLocalFile(const QString& path) {
    if (OpenFileHook()) return OpenFileHook()(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

namespace {

// Makes "Tahoma" available to the application and returns the family name to use.
QString RegisterAppFont() {
    // The lambda runs once. The first candidate file that loads supplies the family; otherwise the
    // plain name is returned for Qt's font matching.
    static const QString family = [] {
        const char* candidates[] = {"/usr/share/wine/fonts/tahoma.ttf",
                                    "/usr/share/fonts/truetype/wine/tahoma.ttf"};
        for (const char* path : candidates) {
            const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(path));
            if (id >= 0) {
                const QStringList families = QFontDatabase::applicationFontFamilies(id);
                if (!families.isEmpty()) return families.first();
            }
        }
        return QStringLiteral("Tahoma");
    }();
    return family;
}

}  // namespace

QFont AppFont(int pixelSize) {
    QFont font(RegisterAppFont());
    font.setPixelSize(pixelSize);
    return font;
}

QIcon IconFromFiles(const QStringList& paths) {
    QIcon icon;
    for (const QString& path : paths) icon.addFile(path);
    return icon;
}

bool LoadQtTranslations(const QString& language) {
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    // The translator is parented to the application object, but it is deleted explicitly when a
    // new one replaces it.
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    // On failure the previous Qt translation is already gone, so Qt's own texts stay untranslated;
    // "en" looks for qtbase_en in Qt's translation folder.
    if (!translator->load(QStringLiteral("qtbase_") + language,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
    return true;
}

QString SetUpApplication(const QString& name, const QStringList& iconPaths,
                         const std::string& language) {
    QApplication::setApplicationName(name);
    QApplication::setFont(AppFont());
    QApplication::setWindowIcon(IconFromFiles(iconPaths));
    // Qt's texts follow the language actually installed, not the setting: "auto" on a desktop
    // without a translation yields "ru", so qtbase_ru is loaded.
    const QString inUse = QString::fromStdString(InstallTranslation(language));
    LoadQtTranslations(inUse);
    return inUse;
}

}  // namespace voxtal
