#include "LessonFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "Files.h"
#include "Grades.h"
#include "Language.h"
#include "LessonName.h"

namespace voxtal {
namespace {

// A text of the files and their errors in the interface language.
std::string Tr(const char* source) {
    return QCoreApplication::translate("LessonFiles", source).toStdString();
}

// The first word of the Russian history header, which tells a Russian history file.
constexpr const char* kStartWord = QT_TRANSLATE_NOOP("LessonFiles", "Начало");
// The history's column of the lesson's name, and the results file's row of it.
constexpr const char* kLessonWord = QT_TRANSLATE_NOOP("LessonFiles", "Урок");

bool ParseInt(std::string_view s, int64_t& value) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// A time of day and date as the files write it.
struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    int64_t Key() const {
        return ((((int64_t{year} * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 +
               second;
    }
};

// The digits of t from `at` on, count of them; false when one is not a digit.
bool Digits(std::string_view t, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        value = value * 10 + (t[i] - '0');
    }
    return true;
}

bool InRange(const DateTime& d) {
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 && d.hour <= 23 &&
           d.minute <= 59 && d.second <= 60;
}

// "yyyy-mm-dd hh?nn?ss" with the given separator of the time's parts.
bool ParseInternational(std::string_view t, char timeSeparator, DateTime& d) {
    return t.size() == 19 && t[4] == '-' && t[7] == '-' && t[10] == ' ' && t[13] == timeSeparator &&
           t[16] == timeSeparator && Digits(t, 0, 4, d.year) && Digits(t, 5, 2, d.month) &&
           Digits(t, 8, 2, d.day) && Digits(t, 11, 2, d.hour) && Digits(t, 14, 2, d.minute) &&
           Digits(t, 17, 2, d.second) && InRange(d);
}

bool ParseRussian(std::string_view t, DateTime& d) {
    return t.size() == 19 && t[2] == '.' && t[5] == '.' && t[10] == ' ' && t[13] == ':' &&
           t[16] == ':' && Digits(t, 0, 2, d.day) && Digits(t, 3, 2, d.month) &&
           Digits(t, 6, 4, d.year) && Digits(t, 11, 2, d.hour) && Digits(t, 14, 2, d.minute) &&
           Digits(t, 17, 2, d.second) && InRange(d);
}

// A time as a row of the history file writes it, in either format.
bool ParseRowTime(std::string_view t, DateTime& d) {
    return ParseRussian(t, d) || ParseInternational(t, ':', d);
}

DateTime LocalDateTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string Two(int v) {
    return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

std::string Four(int v) {
    return Two(v / 100) + Two(v);
}

// "yyyy-mm-dd hh-nn-ss": a time in a file name.
std::string NameTime(const DateTime& d) {
    return Four(d.year) + "-" + Two(d.month) + "-" + Two(d.day) + " " + Two(d.hour) + "-" +
           Two(d.minute) + "-" + Two(d.second);
}

// A vote's time in the files' form.
std::string FileTime(std::time_t t, FileFormat format) {
    if (format == FileFormat::Russian) return FormatVoteTime(t);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local));
}

std::string TimeText(std::time_t t, FileFormat format) {
    return t == 0 ? std::string() : FileTime(t, format);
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

// A file name's longest length in bytes on the usual file systems.
constexpr std::size_t kFileNameBytes = 255;

// " (5-4-3).csv": the counts in the table's order; with a lesson's name
// " (5-4-3) NAME.csv", the name made fit for a file name of at most kFileNameBytes with the
// times before it (nameAt bytes).
template <class Counts>
std::string CountsText(const Counts& counts, std::string_view lessonName = {},
                       std::size_t nameAt = 0) {
    std::string text = " (";
    for (const Grade& g : kGrades) {
        if (&g != &kGrades.front()) text += '-';
        text += std::to_string(CountOf(counts, g.value));
    }
    text += ')';
    constexpr std::string_view kExtension = ".csv";
    const std::size_t used = nameAt + text.size() + 1 + kExtension.size();
    if (!lessonName.empty() && used < kFileNameBytes) {
        const std::string name = LessonNameForFile(lessonName, kFileNameBytes - used);
        if (!name.empty()) text.append(" ").append(name);
    }
    return text.append(kExtension);
}

// The time part of the name earlier versions gave a results file: they read every row time as
// "dd.mm.yyyy hh:nn:ss", which garbled the international "yyyy-mm-dd hh:nn:ss".
std::string EarlierNameTime(const std::string& t) {
    if (t.size() < 19) return {};
    return t.substr(6, 4) + "-" + t.substr(3, 2) + "-" + t.substr(0, 2) + " " + t.substr(11, 2) +
           "-" + t.substr(14, 2) + "-" + t.substr(17, 2);
}

// The start and end a results file's name gives, when it is named as LessonResultsName names
// them: "yyyy-mm-dd hh-nn-ss - yyyy-mm-dd hh-nn-ss (a-b-c).csv", or with the lesson's name
// "... (a-b-c) NAME.csv".
bool ParseResultsName(std::string_view name, int64_t& startKey, int64_t& endKey) {
    constexpr std::string_view kExtension = ".csv";
    DateTime start, end;
    if (name.size() < 43 + 6 + kExtension.size() || name.substr(19, 3) != " - " ||
        name.substr(41, 2) != " (" || name.substr(name.size() - kExtension.size()) != kExtension ||
        !ParseInternational(name.substr(0, 19), '-', start) ||
        !ParseInternational(name.substr(22, 19), '-', end))
        return false;
    // The counts end at the first ')'; after it the extension, or a blank and the name.
    const std::size_t close = name.find(')', 43);
    const std::size_t tail = close + 1;
    if (close == std::string_view::npos ||
        (tail != name.size() - kExtension.size() &&
         (name[tail] != ' ' || tail + 1 >= name.size() - kExtension.size())))
        return false;
    // Three counts of digits between dashes.
    int dashes = 0;
    bool digitBefore = false;
    for (const char c : name.substr(43, close - 43)) {
        if (c == '-' && digitBefore && dashes < 2) {
            ++dashes;
            digitBefore = false;
        } else if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else {
            return false;
        }
    }
    if (dashes != 2 || !digitBefore) return false;
    startKey = start.Key();
    endKey = end.Key();
    return true;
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

CsvRows::CsvRows(std::string_view text) : text_(text) {
    if (text_.substr(0, kUtf8Bom.size()) == kUtf8Bom) text_.remove_prefix(kUtf8Bom.size());
}

std::string& CsvRows::NewField() {
    if (count_ == fields_.size())
        fields_.emplace_back();
    else
        fields_[count_].clear();
    return fields_[count_++];
}

bool CsvRows::Next() {
    count_ = 0;
    if (at_ >= text_.size()) return false;
    const std::size_t size = text_.size();
    std::string* field = &NewField();
    bool quoted = false;
    while (at_ < size) {
        if (quoted) {
            const std::size_t quote = text_.find('"', at_);
            if (quote == std::string_view::npos) {
                field->append(text_.substr(at_));
                at_ = size;
            } else if (quote + 1 < size && text_[quote + 1] == '"') {
                field->append(text_.substr(at_, quote + 1 - at_));
                at_ = quote + 2;
            } else {
                field->append(text_.substr(at_, quote - at_));
                at_ = quote + 1;
                quoted = false;
            }
            continue;
        }
        std::size_t i = at_;
        while (i < size && text_[i] != ';' && text_[i] != '"' && text_[i] != '\n' &&
               text_[i] != '\r')
            ++i;
        field->append(text_.substr(at_, i - at_));
        at_ = i;
        if (i == size) break;
        const char c = text_[at_++];
        if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            field = &NewField();
        } else if (c == '\n') {
            return true;
        } else if (at_ < size && text_[at_] == '\n') {  // CR LF
            ++at_;
            return true;
        } else {
            field->push_back(c);  // a CR alone is part of the field
        }
    }
    return true;
}

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    CsvRows reader(text);
    while (reader.Next()) rows.emplace_back(reader.begin(), reader.end());
    return rows;
}

FileFormat InterfaceFileFormat() {
    return InterfaceLanguage() == "ru" ? FileFormat::Russian : FileFormat::International;
}

std::string MeanText(double mean, FileFormat format) {
    // to_chars ignores the C locale, which the window library sets from the desktop's (a
    // Russian one would already write a decimal comma).
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, mean, std::chars_format::fixed, 2);
    std::string text(buf, result.ptr);
    if (format == FileFormat::Russian) std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string MeanGradeText(const LessonSummary& lesson, FileFormat format) {
    const int64_t total = lesson.Total();
    if (total <= 0) return {};
    // Summed highest grade first, as it always was, so the rounding stays the same.
    double sum = 0;
    for (const Grade& g : kGrades)
        sum += g.value * static_cast<double>(CountOf(lesson.counts, g.value));
    const double mean = sum / static_cast<double>(total);
    return MeanText(mean, format);
}

std::string ResultsCsv(const Lesson& lesson, std::time_t savedAt) {
    const LessonSummary& s = lesson.summary;
    const FileFormat format = InterfaceFileFormat();
    std::string out;
    // A vote row is some 60 bytes; one reservation spares the copies of a growing text.
    out.reserve(512 + lesson.records.Size() * 64);
    out.append(kUtf8Bom);
    AppendCsvRow(out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Итоги урока"))});
    if (!s.name.empty()) AppendCsvRow(out, {Tr(kLessonWord), s.name});
    AppendCsvRow(
        out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Первый голос")), TimeText(s.firstVote, format)});
    AppendCsvRow(out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Последний голос")),
                       TimeText(s.lastVote, format)});
    AppendCsvRow(out,
                 {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Сохранено")), TimeText(savedAt, format)});
    for (const Grade& g : kGrades)
        AppendCsvRow(out,
                     {GradeCsvLabel(g).toStdString(), std::to_string(CountOf(s.counts, g.value))});
    AppendCsvRow(out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Всего")), std::to_string(s.Total())});
    AppendCsvRow(
        out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Средняя оценка")), MeanGradeText(s, format)});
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
    // Votes come many to a second: the time's text is made once per second.
    std::time_t shownTime = -1;
    std::string timeText;
    lesson.records.ForEach([&](const VoteRecord& r) {
        if (r.time != shownTime) {
            shownTime = r.time;
            timeText = FileTime(r.time, format);
        }
        AppendCsvRow(out,
                     {timeText, r.senderName, r.peerAddress, r.gradeText, r.counted ? yes : no});
    });
    // The pupils' comments by grade, highest first, each grade's in the lesson's shuffled
    // order; a lesson without any has no such section.
    if (!lesson.comments.empty()) {
        out.append("\r\n");
        AppendCsvRow(out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Комментарии учеников"))});
        AppendCsvRow(out, {Tr(QT_TRANSLATE_NOOP("LessonFiles", "Оценка")),
                           Tr(QT_TRANSLATE_NOOP("LessonFiles", "Комментарий"))});
        for (const Grade& g : kGrades) {
            const std::string grade = std::to_string(g.value);
            for (const LessonComment& c : lesson.comments)
                if (c.grade == g.value) AppendCsvRow(out, {grade, c.text});
        }
    }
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

namespace {

constexpr const char* kCommentsColumn = QT_TRANSLATE_NOOP("LessonFiles", "Комментарии");

// A column's name in Russian and in every translation the program has: a file keeps the
// header of the language it was made in.
std::vector<std::string> ColumnNames(const char* source) {
    std::vector<std::string> all = {source};
    const QDir folder(QStringLiteral(":/i18n"));
    for (const QString& file : folder.entryList({QStringLiteral("*.qm")}, QDir::Files)) {
        QTranslator translator;
        if (!translator.load(folder.filePath(file))) continue;
        const QString name = translator.translate("LessonFiles", source);
        if (!name.isEmpty()) all.push_back(name.toStdString());
    }
    return all;
}

bool Names(const std::vector<std::string>& names, const std::string& field) {
    return std::find(names.begin(), names.end(), field) != names.end();
}

}  // namespace

std::string HistoryHeaderRow() {
    std::vector<std::string> fields = {Tr(kStartWord),
                                       Tr(QT_TRANSLATE_NOOP("LessonFiles", "Конец"))};
    for (const Grade& g : kGrades) fields.push_back(GradeCsvLabel(g).toStdString());
    fields.push_back(Tr(QT_TRANSLATE_NOOP("LessonFiles", "Всего")));
    fields.push_back(Tr(QT_TRANSLATE_NOOP("LessonFiles", "Средняя оценка")));
    fields.push_back(Tr(kLessonWord));
    fields.push_back(Tr(kCommentsColumn));
    std::string out;
    AppendCsvFields(out, fields);
    return out;
}

HistoryColumns HistoryColumnsOf(std::string_view headerRow) {
    // Never destroyed: a lesson is also kept from an exit handler, after static objects went.
    static const auto& lessonNames = *new std::vector<std::string>(ColumnNames(kLessonWord));
    static const auto& commentsNames = *new std::vector<std::string>(ColumnNames(kCommentsColumn));
    HistoryColumns columns;
    while (!headerRow.empty() && (headerRow.back() == '\n' || headerRow.back() == '\r'))
        headerRow.remove_suffix(1);
    CsvRows row(headerRow);
    if (!row.Next()) return columns;
    bool lessonNamed = false;
    for (std::size_t i = HistoryColumns::kFixed; i < row.size(); ++i) {
        if (Names(lessonNames, row[i]) || row[i] == Tr(kLessonWord)) {
            columns.lesson = i;
            lessonNamed = true;
        } else if (Names(commentsNames, row[i]) || row[i] == Tr(kCommentsColumn)) {
            columns.comments = i;
        }
    }
    // A header that names the comments where an unnamed lesson column would go has none.
    if (!lessonNamed && columns.comments == columns.lesson) columns.lesson = HistoryColumns::kNone;
    return columns;
}

std::string HistoryRow(const LessonSummary& lesson, FileFormat format,
                       const HistoryColumns& columns) {
    std::vector<std::string> fields = {TimeText(lesson.firstVote, format),
                                       TimeText(lesson.lastVote, format)};
    for (const Grade& g : kGrades)
        fields.push_back(std::to_string(CountOf(lesson.counts, g.value)));
    fields.push_back(std::to_string(lesson.Total()));
    fields.push_back(MeanGradeText(lesson, format));
    const auto put = [&fields](std::size_t column, std::string value) {
        if (column == HistoryColumns::kNone) return;
        if (fields.size() <= column) fields.resize(column + 1);
        fields[column] = std::move(value);
    };
    put(columns.lesson, lesson.name);
    put(columns.comments, std::to_string(lesson.comments));
    std::string out;
    AppendCsvFields(out, fields);
    return out;
}

std::optional<FileFormat> HistoryFileFormat(std::string_view head) {
    CsvRows rows(head);
    if (!rows.Next() || (rows.size() == 1 && rows[0].empty())) return std::nullopt;
    DateTime d;
    if (rows[0] == kStartWord || ParseRussian(rows[0], d)) return FileFormat::Russian;
    return FileFormat::International;
}

FileStatus AppendHistoryRow(const std::string& path, const LessonSummary& lesson) {
    const std::string header = std::string(kUtf8Bom) + HistoryHeaderRow();
    // The format is told under the file's lock: an appender writing the header meanwhile
    // decides it.
    // The row has the columns the file's header names (a new file's header all of them).
    const auto row = [&lesson, &header](std::string_view head) {
        const std::optional<FileFormat> format = HistoryFileFormat(head);
        return HistoryRow(lesson, format.value_or(InterfaceFileFormat()),
                          HistoryColumnsOf(format ? head : std::string_view(header)));
    };
    return AppendLockedFromHead(path, header, row);
}

std::string LessonResultsName(const LessonSummary& lesson) {
    const std::string times = NameTime(LocalDateTime(lesson.firstVote)) + " - " +
                              NameTime(LocalDateTime(lesson.lastVote));
    return times + CountsText(lesson.counts, lesson.name, times.size());
}

std::string LessonResultsPath(const std::string& historyPath, const HistoryEntry& lesson) {
    DateTime start, end;
    if (historyPath.empty() || !ParseRowTime(lesson.start, start) || !ParseRowTime(lesson.end, end))
        return {};
    const std::string times = NameTime(start) + " - " + NameTime(end);
    return ResultsFolder(historyPath) + "/" + times +
           CountsText(lesson.counts, lesson.name, times.size());
}

std::string FindLessonResults(const std::string& historyPath, const HistoryEntry& lesson) {
    struct stat st {};
    const std::string path = LessonResultsPath(historyPath, lesson);
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    DateTime d;
    if (historyPath.empty() || !ParseInternational(lesson.start, ':', d)) return {};
    const std::string earlier = ResultsFolder(historyPath) + "/" + EarlierNameTime(lesson.start) +
                                " - " + EarlierNameTime(lesson.end) + CountsText(lesson.counts);
    if (::stat(earlier.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return earlier;
    return {};
}

FileStatus KeepLessonFiles(const std::string& historyPath, const Lesson& lesson,
                           std::time_t savedAt, std::size_t keepResults) {
    if (historyPath.empty() || lesson.summary.Total() < 1) return std::nullopt;
    return KeepLessonFiles(historyPath, lesson.summary, ResultsCsv(lesson, savedAt), keepResults);
}

FileStatus KeepLessonFiles(const std::string& historyPath, const LessonSummary& s,
                           std::string_view resultsCsv, std::size_t keepResults) {
    if (historyPath.empty() || s.Total() < 1) return std::nullopt;
    // Whichever file fails, the lesson is not in the history the settings name.
    const auto failed = [&historyPath](FileError error) {
        error.path = historyPath;
        return error;
    };
    const std::string folder = ResultsFolder(historyPath);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return failed(MakeFileError(folder, errno));
    const std::string name = LessonResultsName(s);
    const std::string results = folder + "/" + name;
    if (FileStatus error = WriteFileAtomically(results, resultsCsv)) return failed(*error);
    if (FileStatus error = AppendHistoryRow(historyPath, s)) {
        // Without its row the file would only be found by hand; the lesson is kept again.
        ::unlink(results.c_str());
        return failed(*error);
    }
    PruneLessonResults(folder, keepResults, name);
    return std::nullopt;
}

void PruneLessonResults(const std::string& folder, std::size_t keep, const std::string& spare) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Only files named as the lessons' are ours to remove, ordered by the times their names
    // give; a name that gives none may be the user's own.
    struct Kept {
        int64_t start;
        int64_t end;
        std::string name;
    };
    std::vector<Kept> files;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        int64_t start = 0, end = 0;
        if (name != spare && ParseResultsName(name, start, end))
            files.push_back({start, end, std::string(name)});
    }
    ::closedir(dir);
    if (!spare.empty() && keep > 0) --keep;  // the spared file is one of those kept
    if (files.size() <= keep) return;
    // Oldest first; the name only settles a tie.
    std::sort(files.begin(), files.end(), [](const Kept& a, const Kept& b) {
        return std::tie(a.start, a.end, a.name) < std::tie(b.start, b.end, b.name);
    });
    for (std::size_t i = 0; i + keep < files.size(); ++i)
        ::unlink((folder + "/" + files[i].name).c_str());
}

namespace {

// A name as the file gives it, without the "'" that kept a formula-like start from the
// spreadsheet.
std::string Undefused(const std::string& field) {
    if (field.size() > 1 && field.front() == '\'' && StartsLikeFormula(field.substr(1)))
        return field.substr(1);
    return field;
}

// The lesson of a history row; false when the row is not one.
bool LessonOfRow(const CsvRows& row, const HistoryColumns& columns, HistoryEntry& e) {
    DateTime start, end;
    // The start, the end, the counts in the table's order, the total and the mean.
    constexpr std::size_t kTotalColumn = 2 + kGradeCount;
    if (row.size() < kTotalColumn + 2 || !ParseRowTime(row[0], start) || !ParseRowTime(row[1], end))
        return false;
    for (std::size_t i = 0; i < kGradeCount; ++i)
        if (!ParseInt(row[2 + i], e.counts[CountIndex(kGrades[i].value)])) return false;
    if (!ParseInt(row[kTotalColumn], e.total)) return false;
    // A decimal comma or point.
    const std::string& meanText = row[kTotalColumn + 1];
    char mean[32];
    if (meanText.empty() || meanText.size() >= sizeof mean) return false;
    std::replace_copy(meanText.begin(), meanText.end(), mean, ',', '.');
    const char* meanEnd = mean + meanText.size();
    const auto [stop, ec] = std::from_chars(mean, meanEnd, e.mean);
    if (ec != std::errc() || stop != meanEnd) return false;
    // A column a row lacks, or one that is not a count, is none.
    if (columns.comments < row.size() && !ParseInt(row[columns.comments], e.comments))
        e.comments = 0;
    e.start = row[0];
    e.end = row[1];
    e.endKey = end.Key();
    if (columns.lesson < row.size()) e.name = Undefused(row[columns.lesson]);
    return true;
}

}  // namespace

HistoryRead ParseHistoryText(std::string_view text, bool fromStart, std::string_view headerRow) {
    HistoryRead read;
    // A lesson's row takes some 50 bytes at least: room for all of them, and no more for a
    // text of short garbage rows.
    const auto rows = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    read.lessons.reserve(std::min(rows, text.size() / 48 + 1));
    HistoryColumns columns = HistoryColumnsOf(headerRow);
    if (fromStart) {
        const std::size_t end = text.find('\n');
        columns =
            HistoryColumnsOf(text.substr(0, end == std::string_view::npos ? text.size() : end));
    }
    CsvRows reader(text);
    bool header = fromStart;
    while (reader.Next()) {
        const bool first = std::exchange(header, false);
        if (LessonOfRow(reader, columns, read.lessons.emplace_back())) continue;
        read.lessons.pop_back();
        if (!first && !(reader.size() == 1 && reader[0].empty())) ++read.skippedRows;
    }
    // Newest first: by the end time, and rows of the same second as appended, the last first.
    // Rows are appended in time order, so there is seldom anything left to sort.
    std::reverse(read.lessons.begin(), read.lessons.end());
    const auto newer = [](const HistoryEntry& a, const HistoryEntry& b) {
        return a.endKey > b.endKey;
    };
    if (!std::is_sorted(read.lessons.begin(), read.lessons.end(), newer))
        std::stable_sort(read.lessons.begin(), read.lessons.end(), newer);
    return read;
}

std::vector<HistoryEntry> ParseHistory(std::string_view text) {
    return ParseHistoryText(text, true).lessons;
}

std::vector<std::string> PastLessonNames(const std::vector<HistoryEntry>& newestFirst) {
    std::vector<std::string> names;
    std::unordered_set<std::string_view> seen;
    for (const HistoryEntry& e : newestFirst)
        if (!e.name.empty() && seen.insert(e.name).second) names.push_back(e.name);
    return names;
}

FileStatus ReadHistoryFile(const std::string& path, std::string& text, std::size_t maxBytes,
                           bool* cut) {
    if (cut) *cut = false;
    // One byte more than is kept tells whether the file was cut.
    const std::size_t limit = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
    if (FileStatus error = ReadWholeFile(path, text, {limit, true, true})) {
        if (error->code == ENOENT) return std::nullopt;
        return error;
    }
    if (text.size() > maxBytes) {
        if (cut) *cut = true;
        // Begin at the first whole row: the one after the first line break (the extra byte
        // read is the end of the row before, when the cut falls between rows).
        const std::size_t nl = text.find('\n');
        text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
    }
    return std::nullopt;
}

FileStatus ReadHistory(const std::string& path, HistoryRead& read, std::size_t maxBytes) {
    std::string text;
    bool cut = false;
    if (FileStatus error = ReadHistoryFile(path, text, maxBytes, &cut)) return error;
    // A file read from its middle has its header read apart, for the columns it names.
    std::string head;
    if (cut) ReadWholeFile(path, head, {4096, false, true});
    read = ParseHistoryText(text, !cut, head.substr(0, head.find('\n')));
    read.cut = cut;
    return std::nullopt;
}

}  // namespace voxtal
