// A file that could not be read or written, as the user is told of it: the one place a
// FileError becomes the text of its box.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "CommonUnit.h"
#include "Files.h"

namespace voxtal {

// What was being done with the file; it chooses the box's words and caption.
enum class FileTask {
    ReadSettings,  // the settings file at start
    KeepLesson,    // the lesson's totals in the history (and its results file beside it)
    SaveResults,   // the results table the teacher saves
    SaveLog,       // the vote log the teacher saves
    ReadHistory,   // the history window's file
};

// The text naming the file and the reason.
QString FileErrorText(FileTask task, const FileError& error);

// The error box with that text: the program's name as caption for the settings, "Ошибка!"
// otherwise. Flags and button texts as for AppMessageBox; returns its answer.
int ShowFileError(FileTask task, const FileError& error, uint32_t flags = MB_OK | MB_ICONERROR,
                  const QStringList& buttonTexts = {});

}  // namespace voxtal
