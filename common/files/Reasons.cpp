/*
 * Turns an error code into a reason in one of three wordings. System uses the OS message,
 * Interface uses the program's own translated texts for common failures, and Toolkit uses the
 * toolkit's own translations.
 */
#include <QCoreApplication>
#include <cerrno>
#include <system_error>

#include "Files.h"

namespace voxtal {
namespace {

std::string Tr(const char* source) {
    return QCoreApplication::translate("Files", source).toStdString();
}

std::string SystemReason(int code) {
    // kNotRegularFile is not an errno value, so it gets a fixed text instead of the system's
    // message.
    return code == kNotRegularFile ? std::string("Not a regular file")
                                   : std::system_category().message(code);
}

std::string InterfaceReason(int code) {
    switch (code) {
        case kNotRegularFile:
            return Tr(QT_TRANSLATE_NOOP("Files", "это не обычный файл"));
        case EACCES:
        case EPERM:
            return Tr(QT_TRANSLATE_NOOP("Files", "нет доступа"));
        case ENOENT:
            return Tr(QT_TRANSLATE_NOOP("Files", "папка не найдена"));
        case ENOTDIR:
            return Tr(QT_TRANSLATE_NOOP("Files", "в пути есть файл вместо папки"));
        case EISDIR:
            return Tr(QT_TRANSLATE_NOOP("Files", "это папка, а не файл"));
        case ENOSPC:
        case EDQUOT:
            return Tr(QT_TRANSLATE_NOOP("Files", "на диске нет места"));
        case EROFS:
            return Tr(QT_TRANSLATE_NOOP("Files", "диск только для чтения"));
        // Codes without their own interface text fall back to the system's words.
        default:
            return SystemReason(code);
    }
}

// Translated by the toolkit's own catalogue, so the names are not literals: they are no texts
// of ours to translate.
std::string ToolkitReason(int code) {
    // EISDIR is looked up under the QSaveFile context, so the text comes from the toolkit's own
    // translation catalogue.
    if (code == EISDIR) {
        static constexpr const char* kContext = "QSaveFile";
        static constexpr const char* kText = "Filename refers to a directory";
        return QCoreApplication::translate(kContext, kText).toStdString();
    }
    return qt_error_string(code).toStdString();
}

}  // namespace

std::string ReasonText(int code, Wording wording) {
    switch (wording) {
        case Wording::Interface:
            return InterfaceReason(code);
        case Wording::Toolkit:
            return ToolkitReason(code);
        // System and any other value fall through to SystemReason after the switch.
        case Wording::System:
            break;
    }
    return SystemReason(code);
}

}  // namespace voxtal
