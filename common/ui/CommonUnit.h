// Window-side helpers shared by both programs: the standard message box, the error box of a
// failed start-up, the computer name, opening an address on the desktop, the window font and
// the start-up both programs share.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>

namespace voxtal {

// Message box style bits and results, with the values the programs' callers use.
constexpr uint32_t MB_OK = 0x00;
constexpr uint32_t MB_OKCANCEL = 0x01;
constexpr uint32_t MB_YESNOCANCEL = 0x03;
constexpr uint32_t MB_YESNO = 0x04;
constexpr uint32_t MB_RETRYCANCEL = 0x05;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDRETRY = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The standard message box: modal over the active window, icon and buttons from the style
// bits, returns the identifier of the button that closed it. buttonTexts, when given, name
// the buttons in their order instead of the standard words.
int AppMessageBox(const QString& message, const QString& caption, uint32_t flags,
                  const QStringList& buttonTexts = {});

// Replaces the message box (for tests and automation); an empty function restores it.
using MessageBoxHook =
    std::function<int(const QString& message, const QString& caption, uint32_t flags)>;
void SetMessageBoxHook(MessageBoxHook hook);

// The standard save dialog: asks where to save, starting at defaultPath (a folder and a
// proposed file name), offering the filter (Qt's "Описание (*.csv)" form). Returns the chosen
// path, or an empty string when the user cancels.
QString AppSaveFileName(const QString& caption, const QString& defaultPath, const QString& filter);

// Replaces the save dialog (for tests and automation); an empty function restores it.
using SaveFileNameHook = std::function<QString(const QString& caption, const QString& defaultPath,
                                               const QString& filter)>;
void SetSaveFileNameHook(SaveFileNameHook hook);

// The standard error box for a failure during a window's start-up: the application's name as
// caption, the error icon and an OK button.
void ShowErrorBox(const QString& message);

// The host name in its short form (up to the first dot), at most 15 characters; empty when
// it cannot be had.
QString GetLocalComputerName();

// Hands an address to the desktop's opener as plain text (a URL object would reject ports
// above 65535). The result is not examined.
void OpenAddress(const QString& address);
using OpenAddressHook = std::function<void(const QString& address)>;
void SetOpenAddressHook(OpenAddressHook hook);

// Opens a file or folder with the program the desktop has for it; false when there is none
// (or it could not be started).
bool OpenLocalFile(const QString& path);
using OpenLocalFileHook = std::function<bool(const QString& path)>;
void SetOpenLocalFileHook(OpenLocalFileHook hook);

// Character height of the window font: Tahoma 8 points at 96 dots per inch.
constexpr int kAppFontPixelSize = 11;

// The programs' window font, Tahoma, at the given character height in pixels. The font file
// lies outside the folders the font configuration searches; it is registered on first use.
QFont AppFont(int pixelSize = kAppFontPixelSize);

// An icon holding every picture of the list (one file per size).
QIcon IconFromFiles(const QStringList& paths);

// Qt's own texts (standard buttons, file dialogs) in the given interface language, from the
// system's Qt translations, in place of the ones loaded before. False when there are none for
// it (Qt's English texts then show).
bool LoadQtTranslations(const QString& language = QStringLiteral("ru"));

// The start of both programs, before their first window: the application name, the window
// font, the program icon, and the program's and Qt's own texts in the interface language of
// the setting ("ru", "en" or "auto"). Returns the language in use.
QString SetUpApplication(const QString& name, const QStringList& iconPaths,
                         const std::string& language = "ru");

}  // namespace voxtal
