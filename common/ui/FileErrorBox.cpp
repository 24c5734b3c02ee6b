/*
 * Turns a FileError into the text and caption of an error box, the words chosen by what was being
 * done with the file. FileErrorText builds the text from the file's path and a reason, worded for
 * the task; ShowFileError picks a caption for the same task and hands both to AppMessageBox,
 * passing the flags and button texts through and returning its answer.
 */
#include "FileErrorBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace voxtal {

QString FileErrorText(FileTask task, const FileError& error) {
    const QString path = QString::fromStdString(error.path);
    const auto reason = [&error](Wording wording) {
        return QString::fromStdString(ReasonText(error.code, wording));
    };
    switch (task) {
        // The settings text is fixed English with the system's wording of the reason, and it is
        // not passed through translate.
        case FileTask::ReadSettings:
            // Read before the language is chosen, so in no language of ours.
            return QString::fromStdString("Cannot open file \"" + error.path + "\". " +
                                          ReasonText(error.code, Wording::System));
        case FileTask::KeepLesson:
            return QCoreApplication::translate(
                       "TVoxtalSeverForm",
                       "Не удалось записать итоги урока в файл истории\r\n%1\r\n%2")
                .arg(path, reason(Wording::Interface));
        case FileTask::SaveResults:
            return QCoreApplication::translate("TVoxtalSeverForm",
                                               "Не удалось сохранить результаты в файл\r\n%1\r\n%2")
                .arg(path, reason(Wording::Interface));
        // The log's path is decoded as a local file name and shown with the platform's separators,
        // followed by the reason in the toolkit's wording, with no translated lead-in.
        case FileTask::SaveLog:
            return QDir::toNativeSeparators(
                       QFile::decodeName(QByteArray::fromStdString(error.path))) +
                   QStringLiteral("\r\n") + reason(Wording::Toolkit);
        case FileTask::ReadHistory:
            return QCoreApplication::translate("HistoryWindow",
                                               "Не удалось прочитать файл истории уроков\n%1\n%2")
                .arg(path, reason(Wording::Interface));
    }
    // Reached only for a task value that matches no case; the box then shows the bare path.
    return path;
}

int ShowFileError(FileTask task, const FileError& error, uint32_t flags,
                  const QStringList& buttonTexts) {
    QString caption;
    switch (task) {
        case FileTask::ReadSettings:
            caption = QCoreApplication::applicationName();
            break;
        case FileTask::SaveLog:
            caption = QCoreApplication::translate("TLogForm", "Ошибка!");
            break;
        // KeepLesson, SaveResults and ReadHistory all take the caption from the main form's
        // translation context.
        default:
            caption = QCoreApplication::translate("TVoxtalSeverForm", "Ошибка!");
            break;
    }
    return AppMessageBox(FileErrorText(task, error), caption, flags, buttonTexts);
}

}  // namespace voxtal
