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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Files.h"
#include "VoteCore.h"

namespace voxtal {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

void AppendCsvField(std::string& out, std::string_view field);
// The fields separated by ';', then CR LF.
void AppendCsvRow(std::string& out, std::initializer_list<std::string_view> fields);
// Rows of fields; a leading byte-order mark is skipped, rows may end in CR LF or LF alone, an
// unclosed quote runs to the end of the text.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);

// ParseCsv one row at a time, reusing the fields' strings from row to row, so a long text is
// read without an allocation per field.
class CsvRows {
public:
    explicit CsvRows(std::string_view text);
    // Reads the next row; false at the end of the text.
    bool Next();
    // The fields of the row read last; valid until the next Next().
    const std::string* begin() const { return fields_.data(); }
    const std::string* end() const { return fields_.data() + count_; }
    std::size_t size() const { return count_; }
    const std::string& operator[](std::size_t i) const { return fields_[i]; }

private:
    std::string& NewField();

    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<std::string> fields_;
    std::size_t count_ = 0;
};

// How the files write dates and numbers: the Russian "dd.mm.yyyy hh:nn:ss" and a decimal comma,
// or the international "yyyy-mm-dd hh:nn:ss" and a decimal point.
enum class FileFormat { Russian, International };
// The format of the interface language: Russian for the Russian interface, else international.
FileFormat InterfaceFileFormat();

// A mean grade with two decimals ("4,33" or "4.33").
std::string MeanText(double mean, FileFormat format);
// The lesson's mean grade as MeanText; empty without a counted vote.
std::string MeanGradeText(const LessonSummary& lesson, FileFormat format = InterfaceFileFormat());

// The whole results file of a lesson: its summary, then one row per vote request.
std::string ResultsCsv(const Lesson& lesson, std::time_t savedAt);

// The history file's header row (in the interface language) and the row of one lesson, each
// ending in CR LF.
std::string HistoryHeaderRow();
std::string HistoryRow(const LessonSummary& lesson, FileFormat format = InterfaceFileFormat());
// The format of the rows of a history file that begins with head: the Russian header or a
// Russian date first is the Russian format, anything else the international one (the header
// of another language); none when head holds no row.
std::optional<FileFormat> HistoryFileFormat(std::string_view head);

// Appends the lesson's row to the history file with O_APPEND, then fsync; the file is created
// with a byte-order mark and the header row when it is missing or empty. One file keeps one
// format: the row follows the file's own (HistoryFileFormat), in a new file the interface
// language's. Programs appending to the same file at once never interleave their rows. On
// failure the file is cut back to its size before the append (no half row stays).
FileStatus AppendHistoryRow(const std::string& path, const LessonSummary& lesson);

// Keeps an ended lesson that counted a vote: its results file (as ResultsCsv, named by
// LessonResultsName, written through a temporary file) first, then its history row; then only
// the newest keepResults results files stay, the one just written among them. Nothing is
// written for a lesson without a counted vote or without a history file. On failure nothing of
// the lesson stays written, and the error names the history file, whichever file failed.
inline constexpr std::size_t kKeptLessonResults = 200;
FileStatus KeepLessonFiles(const std::string& historyPath, const Lesson& lesson,
                           std::time_t savedAt, std::size_t keepResults = kKeptLessonResults);
// The same for a lesson whose results file's text was made before (one kept elsewhere first).
FileStatus KeepLessonFiles(const std::string& historyPath, const LessonSummary& lesson,
                           std::string_view resultsCsv,
                           std::size_t keepResults = kKeptLessonResults);
// Removes the oldest lessons' results files of the folder beyond the newest `keep`, never the
// one named `spare`. Only files named as LessonResultsName names them are counted, oldest by
// the start and end times their names give; other files are left alone, the names earlier
// versions gave lessons in the international format among them.
void PruneLessonResults(const std::string& folder, std::size_t keep, const std::string& spare = {});

// The name of a lesson's results file, by its start, end and the counts of grades 5, 4 and 3:
// "yyyy-mm-dd hh-nn-ss - yyyy-mm-dd hh-nn-ss (5-4-3).csv" in local time, in every language
// (rows alike in all of these cannot be told apart in the history window either).
std::string LessonResultsName(const LessonSummary& lesson);

// One lesson read back from the history file.
struct HistoryEntry {
    std::string start;  // as written: "dd.mm.yyyy hh:nn:ss" or "yyyy-mm-dd hh:nn:ss"
    std::string end;
    GradeCounts<int64_t> counts{};  // as the row gives them
    int64_t total = 0;
    double mean = 0;
    int64_t endKey = 0;  // the end as the number yyyymmddhhnnss, for ordering
};

// The results file kept for the lesson of a history row, in the folder
// "<history name without .csv>-lessons" beside the history file and named as
// LessonResultsName names it. Empty when there is no history file or the row's times are
// not times.
std::string LessonResultsPath(const std::string& historyPath, const HistoryEntry& lesson);
// The results file of the row that exists: LessonResultsPath, else the name earlier versions
// gave a lesson written in the international format; empty when neither exists.
std::string FindLessonResults(const std::string& historyPath, const HistoryEntry& lesson);

// The history window reads at most this much of the end of the history file: some 140 000
// lessons, shown within 300 ms and 50 MB (bench/history measures it).
inline constexpr std::size_t kHistoryReadBytes = 8u << 20;

struct HistoryRead {
    std::vector<HistoryEntry> lessons;  // newest first
    bool cut = false;                   // the file holds more than was read: its newest part
    std::size_t skippedRows = 0;        // rows that are not a lesson (blank lines aside)
};

// The lessons of a history file's text, newest (by end) first, rows of the same end as
// appended, the last first. fromStart: the text begins at the start of the file, so its first
// row is the header and is not counted as skipped.
HistoryRead ParseHistoryText(std::string_view text, bool fromStart);
// ParseHistoryText(text, true).lessons.
std::vector<HistoryEntry> ParseHistory(std::string_view text);

// The history file's text, at most its last maxBytes (from the first whole row on); empty
// when the file is missing; cut (when given) tells whether there was more. The error when it
// exists and cannot be read.
FileStatus ReadHistoryFile(const std::string& path, std::string& text,
                           std::size_t maxBytes = kHistoryReadBytes, bool* cut = nullptr);
// ReadHistoryFile, then ParseHistoryText.
FileStatus ReadHistory(const std::string& path, HistoryRead& read,
                       std::size_t maxBytes = kHistoryReadBytes);

}  // namespace voxtal
