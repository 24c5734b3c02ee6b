#include "UnsavedLessons.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "Files.h"

namespace voxtal {
namespace {

constexpr const char* kHistoryName = "history.csv";

// The folder exists (made now if missing) and is this user's own: a folder of that name made
// by someone else in a shared place must not receive the lesson.
FileStatus OwnFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return MakeFileError(folder, errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return MakeFileError(folder, EACCES);
    return std::nullopt;
}

// "dd.mm.yyyy hh:nn:ss" or "yyyy-mm-dd hh:nn:ss", local time.
bool ParseLessonTime(const std::string& text, std::time_t& time) {
    std::tm t{};
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec, &tail) != 6 &&
        std::sscanf(text.c_str(), "%2d.%2d.%4d %2d:%2d:%2d%c", &t.tm_mday, &t.tm_mon, &t.tm_year,
                    &t.tm_hour, &t.tm_min, &t.tm_sec, &tail) != 6)
        return false;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    time = std::mktime(&t);
    return time != static_cast<std::time_t>(-1);
}

bool SameRow(const HistoryEntry& a, const HistoryEntry& b) {
    return a.start == b.start && a.end == b.end && a.counts == b.counts;
}

// The history file's lines, each with its line break.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::size_t length = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

// Takes the lesson's row out of its folder's history file; the file and the folders go once
// no lesson is left.
void Forget(const UnsavedLesson& lesson) {
    ::unlink(lesson.resultsPath.c_str());
    std::string text;
    if (ReadWholeFile(lesson.historyPath, text)) return;
    std::string kept;
    bool removed = false;
    bool anyLeft = false;
    for (const std::string_view line : Lines(text)) {
        const std::vector<HistoryEntry> row = ParseHistory(line);
        if (!row.empty() && !removed && SameRow(row.front(), lesson.row)) {
            removed = true;
            continue;
        }
        anyLeft = anyLeft || !row.empty();
        kept.append(line);
    }
    if (anyLeft) {
        (void)WriteFileAtomically(lesson.historyPath, kept);
        return;
    }
    ::unlink(lesson.historyPath.c_str());
    const std::size_t slash = lesson.resultsPath.rfind('/');
    ::rmdir(lesson.resultsPath.substr(0, slash).c_str());
    ::rmdir(lesson.historyPath.substr(0, lesson.historyPath.rfind('/')).c_str());
}

}  // namespace

std::vector<std::string> UnsavedLessonFolders() {
    std::vector<std::string> folders;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!data.isEmpty()) {
        QDir().mkpath(data);
        folders.push_back(QDir(data).filePath(QStringLiteral("unsaved")).toStdString());
    }
    folders.push_back(QDir(QDir::tempPath())
                          .filePath(QStringLiteral("VoxtalServer-unsaved-%1").arg(::getuid()))
                          .toStdString());
    return folders;
}

std::optional<UnsavedLesson> KeepUnsavedLesson(const Lesson& lesson, std::time_t savedAt,
                                               const std::vector<std::string>& folders,
                                               FileError& failure) {
    for (const std::string& folder : folders) {
        const std::string history = folder + "/" + kHistoryName;
        if (FileStatus error = OwnFolder(folder)) {
            failure = std::move(*error);
            failure.path = history;
            continue;
        }
        if (FileStatus error = KeepLessonFiles(history, lesson, savedAt, SIZE_MAX)) {
            failure = std::move(*error);
            // Folders made for nothing do not stay; ones holding earlier lessons do.
            ::rmdir((folder + "/history-lessons").c_str());
            ::rmdir(folder.c_str());
            continue;
        }
        // Read back, so that what is reported is what a later start finds.
        for (UnsavedLesson& found : FindUnsavedLessons({folder}))
            if (found.summary.Total() == lesson.summary.Total() &&
                found.summary.lastVote == lesson.summary.lastVote)
                return std::move(found);
        return UnsavedLesson{history, {}, {}, lesson.summary};
    }
    return std::nullopt;
}

std::vector<UnsavedLesson> FindUnsavedLessons(const std::vector<std::string>& folders) {
    std::vector<UnsavedLesson> lessons;
    for (const std::string& folder : folders) {
        const std::string history = folder + "/" + kHistoryName;
        std::string text;
        if (ReadHistoryFile(history, text, SIZE_MAX)) continue;
        std::vector<HistoryEntry> rows = ParseHistory(text);
        // Newest first there; offered oldest first.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            UnsavedLesson lesson{history, LessonResultsPath(history, *row), *row, {}};
            for (std::size_t i = 0; i < kGradeCount; ++i)
                lesson.summary.counts[i] = static_cast<int32_t>(row->counts[i]);
            if (!ParseLessonTime(row->start, lesson.summary.firstVote) ||
                !ParseLessonTime(row->end, lesson.summary.lastVote))
                continue;
            lessons.push_back(std::move(lesson));
        }
    }
    return lessons;
}

FileStatus AdoptUnsavedLesson(const UnsavedLesson& lesson, const std::string& historyPath) {
    std::string results;
    // A results file lost meanwhile still leaves the lesson's row to keep.
    if (ReadWholeFile(lesson.resultsPath, results)) results.clear();
    if (FileStatus error = KeepLessonFiles(historyPath, lesson.summary, results)) return error;
    Forget(lesson);
    return std::nullopt;
}

}  // namespace voxtal
