#include "LessonFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Files.h"
#include "Grades.h"
#include "Language.h"

namespace voxtal {
namespace {

// A text of the files and their errors in the interface language.
std::string Tr(const char* source) {
    return QCoreApplication::translate("LessonFiles", source).toStdString();
}

// Russian files write "dd.mm.yyyy hh:nn:ss" and a decimal comma; the others the
// international date "yyyy-mm-dd hh:nn:ss" and a decimal point.
bool RussianFiles() {
    return InterfaceLanguage() == "ru";
}

// The reason of a failed file operation, in the words of the window's language where it is
// one of the usual ones.
std::string ErrnoReason(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return Tr(QT_TRANSLATE_NOOP("LessonFiles", "нет доступа"));
        case ENOENT:
            return Tr(QT_TRANSLATE_NOOP("LessonFiles", "папка не найдена"));
        case ENOTDIR:
            return Tr(QT_TRANSLATE_NOOP("LessonFiles", "в пути есть файл вместо папки"));
        case EISDIR:
            return Tr(QT_TRANSLATE_NOOP("LessonFiles", "это папка, а не файл"));
        case ENOSPC:
        case EDQUOT:
            return Tr(QT_TRANSLATE_NOOP("LessonFiles", "на диске нет места"));
        case EROFS:
            return Tr(QT_TRANSLATE_NOOP("LessonFiles", "диск только для чтения"));
        default:
            return std::strerror(error);
    }
}

std::string Reason(const FileError& error) {
    return error.code == kNotRegularFile
               ? Tr(QT_TRANSLATE_NOOP("LessonFiles", "это не обычный файл"))
               : ErrnoReason(error.code);
}

bool ParseInt(std::string_view s, int64_t& value) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// "dd.mm.yyyy hh:nn:ss" or "yyyy-mm-dd hh:nn:ss" as "yyyymmddhhnnss", so texts of either
// sort in time order together.
std::string SortKey(const std::string& t) {
    if (t.size() < 19) return t;
    if (t[4] == '-')
        return t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + t.substr(11, 2) +
               t.substr(14, 2) + t.substr(17, 2);
    return t.substr(6, 4) + t.substr(3, 2) + t.substr(0, 2) + t.substr(11, 2) + t.substr(14, 2) +
           t.substr(17, 2);
}

// A vote's time in the files' form.
std::string FileTime(std::time_t t, bool russian) {
    if (russian) return FormatVoteTime(t);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local));
}

std::string TimeText(std::time_t t) {
    return t == 0 ? std::string() : FileTime(t, RussianFiles());
}

bool NeedsQuotes(std::string_view field) {
    for (const char c : field)
        if (c == ';' || c == '"' || c == '\r' || c == '\n') return true;
    return false;
}

// A control character other than the line breaks and the tab a field may hold; a spreadsheet
// shows it as garbage or stops reading at a NUL.
bool IsForbiddenControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F;
}

// What a spreadsheet would take for the start of a formula (or, for tab and CR, what hides
// one behind blank space).
bool StartsLikeFormula(std::string_view field) {
    if (field.empty()) return false;
    const char c = field.front();
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD

// The results files beside the history file: "<folder>/<history name without .csv>-lessons".
std::string ResultsFolder(const std::string& historyPath) {
    const std::size_t slash = historyPath.rfind('/');
    std::string name = historyPath.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
        name.resize(name.size() - 4);
    const std::string folder =
        slash == std::string::npos ? std::string() : historyPath.substr(0, slash + 1);
    return folder + name + "-lessons";
}

// "dd.mm.yyyy hh:nn:ss" as "yyyy-mm-dd hh-nn-ss", which sorts in time order as a file name.
std::string FileTimeText(const std::string& t) {
    if (t.size() < 19) return {};
    return t.substr(6, 4) + "-" + t.substr(3, 2) + "-" + t.substr(0, 2) + " " + t.substr(11, 2) +
           "-" + t.substr(14, 2) + "-" + t.substr(17, 2);
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view field) {
    // Names and grades come from the network: neither a formula nor a control character may
    // reach the spreadsheet as such.
    std::string safe;
    if (StartsLikeFormula(field) || std::any_of(field.begin(), field.end(), IsForbiddenControl)) {
        if (StartsLikeFormula(field)) safe.push_back('\'');
        for (const char c : field) {
            if (IsForbiddenControl(c))
                safe.append(kReplacementChar);
            else
                safe.push_back(c);
        }
        field = safe;
    }
    if (!NeedsQuotes(field)) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void AppendCsvRow(std::string& out, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) out.push_back(';');
        first = false;
        AppendCsvField(out, f);
    }
    out.append("\r\n");
}

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    bool rowStarted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field.push_back(c);
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        rowStarted = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r') ++i;
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            rowStarted = false;
        } else {
            field.push_back(c);
        }
    }
    if (rowStarted || quoted) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string MeanGradeText(const LessonSummary& lesson) {
    const int64_t total = lesson.Total();
    if (total <= 0) return {};
    const double mean = (5.0 * lesson.counts[2] + 4.0 * lesson.counts[1] + 3.0 * lesson.counts[0]) /
                        static_cast<double>(total);
    // to_chars and from_chars ignore the C locale, which the window library sets from the
    // desktop's (a Russian one would already write, and only read, a decimal comma).
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, mean, std::chars_format::fixed, 2);
    std::string text(buf, result.ptr);
    if (RussianFiles()) std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string ResultsCsv(const Lesson& lesson, std::time_t savedAt) {
    const LessonSummary& s = lesson.summary;
    std::string out;
    // A vote row is some 60 bytes; one reservation spares the copies of a growing text.
    out.reserve(512 + lesson.records.Size() * 64);
    out.append(kUtf8Bom);
    AppendCsvRow(out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Итоги урока"))});
    AppendCsvRow(out,
                 {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Первый голос")), TimeText(s.firstVote)});
    AppendCsvRow(out,
                 {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Последний голос")), TimeText(s.lastVote)});
    AppendCsvRow(out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Сохранено")), TimeText(savedAt)});
    for (const Grade& g : kGrades)
        AppendCsvRow(out,
                     {GradeCsvLabel(g).toStdString(), std::to_string(CountOf(s.counts, g.value))});
    AppendCsvRow(out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Всего")), std::to_string(s.Total())});
    AppendCsvRow(out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Средняя оценка")), MeanGradeText(s)});
    if (lesson.droppedRecords != 0)
        AppendCsvRow(out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Пропущено строк")),
                           std::to_string(lesson.droppedRecords)});
    out.append("\r\n");
    AppendCsvRow(out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Дата и время")),
                       Tr(QT_TRANSLATE_NOOP("LessonFiles", "Компьютер")),
                       Tr(QT_TRANSLATE_NOOP("LessonFiles", "Адрес")),
                       Tr(QT_TRANSLATE_NOOP("LessonFiles", "Оценка")),
                       Tr(QT_TRANSLATE_NOOP("LessonFiles", "Засчитан"))});
    const std::string yes = Tr(QT_TRANSLATE_NOOP("LessonFiles", "да"));
    const std::string no = Tr(QT_TRANSLATE_NOOP("LessonFiles", "нет"));
    const bool russian = RussianFiles();
    // Votes come many to a second: the time's text is made once per second.
    std::time_t shownTime = -1;
    std::string timeText;
    lesson.records.ForEach([&](const VoteRecord& r) {
        if (r.time != shownTime) {
            shownTime = r.time;
            timeText = FileTime(r.time, russian);
        }
        AppendCsvRow(out,
                     {timeText, r.senderName, r.peerAddress, r.gradeText, r.counted ? yes : no});
    });
    return out;
}

namespace {

// AppendCsvRow for a row gathered field by field.
void AppendCsvFields(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) out.push_back(';');
        AppendCsvField(out, fields[i]);
    }
    out.append("\r\n");
}

}  // namespace

std::string HistoryHeaderRow() {
    std::vector<std::string> fields = {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Начало")),
                                       Tr(QT_TRANSLATE_NOOP("LessonFiles", "Конец"))};
    for (const Grade& g : kGrades) fields.push_back(GradeCsvLabel(g).toStdString());
    fields.push_back(Tr(QT_TRANSLATE_NOOP("LessonFiles", "Всего")));
    fields.push_back(Tr(QT_TRANSLATE_NOOP("LessonFiles", "Средняя оценка")));
    std::string out;
    AppendCsvFields(out, fields);
    return out;
}

std::string HistoryRow(const LessonSummary& lesson) {
    std::vector<std::string> fields = {TimeText(lesson.firstVote), TimeText(lesson.lastVote)};
    for (const Grade& g : kGrades)
        fields.push_back(std::to_string(CountOf(lesson.counts, g.value)));
    fields.push_back(std::to_string(lesson.Total()));
    fields.push_back(MeanGradeText(lesson));
    std::string out;
    AppendCsvFields(out, fields);
    return out;
}

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& reason) {
    if (const FileStatus error = WriteFileAtomically(path, content)) {
        reason = Reason(*error);
        return false;
    }
    return true;
}

bool AppendHistoryRow(const std::string& path, const LessonSummary& lesson, std::string& reason) {
    const std::string header = std::string(kUtf8Bom) + HistoryHeaderRow();
    if (const FileStatus error = AppendLocked(path, header, HistoryRow(lesson))) {
        reason = Reason(*error);
        return false;
    }
    return true;
}

std::string LessonResultsPath(const std::string& historyPath, const HistoryEntry& lesson) {
    const std::string from = FileTimeText(lesson.start);
    const std::string to = FileTimeText(lesson.end);
    if (historyPath.empty() || from.empty() || to.empty()) return {};
    return ResultsFolder(historyPath) + "/" + from + " - " + to + " (" +
           std::to_string(lesson.count5) + "-" + std::to_string(lesson.count4) + "-" +
           std::to_string(lesson.count3) + ").csv";
}

bool KeepLessonFiles(const std::string& historyPath, const Lesson& lesson, std::time_t savedAt,
                     std::string& reason, std::size_t keepResults) {
    if (historyPath.empty() || lesson.summary.Total() < 1) return true;
    return KeepLessonFiles(historyPath, lesson.summary, ResultsCsv(lesson, savedAt), reason,
                           keepResults);
}

bool KeepLessonFiles(const std::string& historyPath, const LessonSummary& s,
                     std::string_view resultsCsv, std::string& reason, std::size_t keepResults) {
    if (historyPath.empty() || s.Total() < 1) return true;
    const std::string folder = ResultsFolder(historyPath);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        reason = ErrnoReason(errno);
        return false;
    }
    HistoryEntry row;
    row.start = TimeText(s.firstVote);
    row.end = TimeText(s.lastVote);
    row.count5 = s.counts[2];
    row.count4 = s.counts[1];
    row.count3 = s.counts[0];
    const std::string results = LessonResultsPath(historyPath, row);
    if (!WriteWholeFile(results, resultsCsv, reason)) return false;
    if (!AppendHistoryRow(historyPath, s, reason)) {
        // Without its row the file would only be found by hand; the lesson is kept again.
        ::unlink(results.c_str());
        return false;
    }
    PruneLessonResults(folder, keepResults);
    return true;
}

void PruneLessonResults(const std::string& folder, std::size_t keep) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Only files named as the lessons' are ours to remove; their names sort in time order.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name.size() >= 53 && name.substr(name.size() - 5) == ").csv" &&
            name.substr(19, 3) == " - " && name.substr(41, 2) == " (" &&
            std::isdigit(static_cast<unsigned char>(name.front())))
            names.emplace_back(name);
    }
    ::closedir(dir);
    if (names.size() <= keep) return;
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i + keep < names.size(); ++i)
        ::unlink((folder + "/" + names[i]).c_str());
}

std::vector<HistoryEntry> ParseHistory(std::string_view text) {
    std::vector<HistoryEntry> entries;
    for (const auto& row : ParseCsv(text)) {
        if (row.size() < 7) continue;
        HistoryEntry e;
        e.start = row[0];
        e.end = row[1];
        if (!ParseInt(row[2], e.count5) || !ParseInt(row[3], e.count4) ||
            !ParseInt(row[4], e.count3) || !ParseInt(row[5], e.total))
            continue;
        std::string mean = row[6];
        std::replace(mean.begin(), mean.end(), ',', '.');
        const auto [end, ec] = std::from_chars(mean.data(), mean.data() + mean.size(), e.mean);
        if (ec != std::errc() || end != mean.data() + mean.size()) continue;
        entries.push_back(std::move(e));
    }
    // Newest first: by the end time, and rows of the same second as appended, the last first.
    std::reverse(entries.begin(), entries.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) {
                         return SortKey(a.end) > SortKey(b.end);
                     });
    return entries;
}

bool ReadHistoryFile(const std::string& path, std::string& text, std::string& reason,
                     std::size_t maxBytes) {
    // One byte more than is kept tells whether the file was cut.
    const std::size_t limit = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
    if (const FileStatus error = ReadWholeFile(path, text, {limit, true, true})) {
        if (error->code == ENOENT) return true;
        reason = Reason(*error);
        return false;
    }
    if (text.size() > maxBytes) {
        // Begin at the first whole row.
        const std::size_t nl = text.find('\n', 1);
        text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
    }
    return true;
}

}  // namespace voxtal
