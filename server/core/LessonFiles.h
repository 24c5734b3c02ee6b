// Keeping a lesson: the results file, the lesson history file, and the CSV rules they share.
//
// Both files are CSV as a spreadsheet in a Russian locale opens them with a double click:
// UTF-8 with a byte-order mark, ';' between fields, CR LF after each row, and a field holding
// ';', '"', CR or LF quoted with '"' doubled inside. Since names and grades arrive from the
// network, a field that a spreadsheet would take for a formula (one that begins with '=', '+',
// '-', '@', a tab or CR) gets a leading "'", and control characters other than tab, CR and LF
// (NUL included) are written as U+FFFD.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "VoteCore.h"

namespace voxtal {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

void AppendCsvField(std::string& out, std::string_view field);
// The fields separated by ';', then CR LF.
void AppendCsvRow(std::string& out, std::initializer_list<std::string_view> fields);
// Rows of fields; a leading byte-order mark is skipped, rows may end in CR LF or LF alone, an
// unclosed quote runs to the end of the text.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);

// The mean grade with two decimals and a decimal comma ("4,33"); empty without a counted vote.
std::string MeanGradeText(const LessonSummary& lesson);

// The whole results file of a lesson: its summary, then one row per vote request.
std::string ResultsCsv(const Lesson& lesson, std::time_t savedAt);

// The history file's header row and the row of one lesson, each ending in CR LF.
std::string HistoryHeaderRow();
std::string HistoryRow(const LessonSummary& lesson);

// Writes the file anew (through a temporary file in the same folder, so a failure leaves an
// earlier file as it was). On failure returns false and a reason.
bool WriteWholeFile(const std::string& path, std::string_view content, std::string& reason);

// Appends the lesson's row to the history file with O_APPEND, then fsync; the file is created
// with a byte-order mark and the header row when it is missing or empty. Programs appending to
// the same file at once never interleave their rows. On failure the file is cut back to its
// size before the append (no half row stays) and false comes with a reason.
bool AppendHistoryRow(const std::string& path, const LessonSummary& lesson, std::string& reason);

// Keeps an ended lesson that counted a vote: its results file (as ResultsCsv) first, then its
// history row; then only the newest keepResults results files stay. Nothing is written for a
// lesson without a counted vote or without a history file. On failure nothing of the lesson
// stays written, and false comes with a reason.
inline constexpr std::size_t kKeptLessonResults = 200;
bool KeepLessonFiles(const std::string& historyPath, const Lesson& lesson, std::time_t savedAt,
                     std::string& reason, std::size_t keepResults = kKeptLessonResults);
// The same for a lesson whose results file's text was made before (one kept elsewhere first).
bool KeepLessonFiles(const std::string& historyPath, const LessonSummary& lesson,
                     std::string_view resultsCsv, std::string& reason,
                     std::size_t keepResults = kKeptLessonResults);
// Removes the oldest lessons' results files of the folder beyond the newest `keep`; other
// files are left alone.
void PruneLessonResults(const std::string& folder, std::size_t keep);

// One lesson read back from the history file.
struct HistoryEntry {
    std::string start;  // "dd.mm.yyyy hh:nn:ss"
    std::string end;
    int64_t count5 = 0;
    int64_t count4 = 0;
    int64_t count3 = 0;
    int64_t total = 0;
    double mean = 0;
};

// The results file kept for the lesson of a history row: in the folder
// "<history name without .csv>-lessons" beside the history file, named by the row's start,
// end and counts, "yyyy-mm-dd hh-nn-ss - yyyy-mm-dd hh-nn-ss (5-4-3).csv" with the counts of
// grades 5, 4 and 3 (rows alike in all of these cannot be told apart in the history window
// either). Empty when there is no history file.
std::string LessonResultsPath(const std::string& historyPath, const HistoryEntry& lesson);

// The lessons of a history file's text, newest (by end) first; the header row and rows that
// are not a lesson are skipped.
std::vector<HistoryEntry> ParseHistory(std::string_view text);

// The history file's text, at most its last maxBytes (from the first whole row on); empty
// when the file is missing. False with a reason when it exists and cannot be read.
bool ReadHistoryFile(const std::string& path, std::string& text, std::string& reason,
                     std::size_t maxBytes = 16u << 20);

}  // namespace voxtal
