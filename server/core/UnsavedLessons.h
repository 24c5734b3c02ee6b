// Lessons that could not be kept where they belong when the program ended with no one there
// to answer (a signal, a lost display): each is kept instead in a folder of unsaved lessons,
// as a history file with its results files beside it (as LessonFiles keeps them), until the
// teacher adds it to the history at a later start.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "LessonFiles.h"
#include "VoteCore.h"

namespace voxtal {

// The folders tried in turn: "unsaved" in the user's data folder, then a folder of this user's
// own in the temporary folder.
std::vector<std::string> UnsavedLessonFolders();

// One lesson kept in such a folder.
struct UnsavedLesson {
    std::string historyPath;  // the folder's history file
    std::string resultsPath;  // the lesson's results file beside it
    HistoryEntry row;         // its row there
    LessonSummary summary;    // the row's counts and times
};

// Keeps a lesson that counted a vote in the first folder that takes it (created for this
// user only). Nothing comes back when none does, and failure then holds the last folder's,
// naming that folder's history file.
std::optional<UnsavedLesson> KeepUnsavedLesson(const Lesson& lesson, std::time_t savedAt,
                                               const std::vector<std::string>& folders,
                                               FileError& failure);

// The lessons kept in the folders, in each folder oldest first.
std::vector<UnsavedLesson> FindUnsavedLessons(const std::vector<std::string>& folders);

// Adds a lesson found to the history: its row, and its results file beside the history; then
// it leaves the folder of unsaved lessons (an emptied folder goes too). When it cannot be
// added, the error names the history file and the lesson stays where it was.
FileStatus AdoptUnsavedLesson(const UnsavedLesson& lesson, const std::string& historyPath);

}  // namespace voxtal
