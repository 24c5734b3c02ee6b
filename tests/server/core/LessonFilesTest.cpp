// Keeping a lesson without a screen: the CSV rule checked against a reader that is not ours,
// the results file, the history file and its appending by several programs at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ClearLesson.h"
#include "LessonFiles.h"
#include "ScratchDir.h"
#include "UnsavedLessons.h"
#include "VoteCore.h"

namespace voxtal {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads every byte in binary mode so CR LF pairs and a leading byte-order mark come back
// unchanged; a path that cannot be opened gives an empty string, because the stream iterator range
// is then empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary mode keeps LF from being translated; the temporary stream truncates the file and is
// flushed and closed at the end of the statement, so the bytes are on disk before the next line
// reads them.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Turns each pair of hex digits into one byte, for example "4162" into "Ab"; an odd trailing digit
// is dropped and an empty input gives an empty string, which is how an empty field comes back.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The rows of a CSV file as Python's csv module reads them; bom tells whether the file
// starts with a byte-order mark.
Rows ReadWithPython(const std::string& path, bool& bom) {
    // VOXTAL_CSV_READER is a string-literal macro joined at compile time; the script's path and
    // the CSV path are each passed as one single-quoted shell word.
    const std::string command = "/usr/bin/python3 '" VOXTAL_CSV_READER "' '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    // The output is gathered in 64 KiB chunks until fread returns 0; when popen failed the loop
    // does not run at all.
    char buf[65536];
    for (std::size_t n; pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        output.append(buf, n);
    // pclose gives the reader's exit status, so a nonzero value means the script failed; its
    // output is printed with the failure, and a null pipe is reported as -1 so the expectation
    // fails.
    EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0) << output;
    std::istringstream lines(output);
    std::string line;
    // The first output line reports the byte-order mark, and only the exact text "bom 1" counts as
    // present; each later line is one row of whitespace-separated tokens.
    std::getline(lines, line);
    bom = line == "bom 1";
    Rows rows;
    while (std::getline(lines, line)) {
        std::vector<std::string> row;
        std::istringstream fields(line);
        // The first character of each token is skipped before the hex is decoded, so a field of
        // zero bytes is still a token that >> can read, and the row keeps its column.
        for (std::string f; fields >> f;) row.push_back(FromHex(f.substr(1)));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Each field is checked twice: once for the exact bytes written and once for a round trip through
// ParseCsv.
TEST(CsvTest, FieldsAreQuotedOnlyWhenTheyMustBe) {
    // Only ';', '"', LF and CR force quotes; spaces and Cyrillic stay bare, and an inner quote is
    // doubled, so say "hi" becomes "say ""hi""" and a lone quote becomes four quote characters.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {" spaced ", " spaced "},
        {"Класс", "Класс"},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"\"", "\"\"\"\""},
    };
    for (const auto& [field, written] : cases) {
        std::string out;
        AppendCsvField(out, field);
        EXPECT_EQ(out, written) << field;
        std::string row;
        // The field is followed by "x" so it is never the last in the row; an empty field must
        // then still parse as its own column, giving two fields and not one.
        AppendCsvRow(row, {field, "x"});
        EXPECT_EQ(ParseCsv(row), (Rows{{field, "x"}})) << field;
    }
    // The mark is stripped, the quoted field keeps its inner CR LF, the CR LF after it ends the
    // row, and a lone ";" at the end yields a row of two empty fields.
    EXPECT_EQ(ParseCsv(std::string(kUtf8Bom) + "a;b\nc;\"d\r\ne\"\r\n;"),
              (Rows{{"a", "b"}, {"c", "d\r\ne"}, {"", ""}}));
}

TEST(CsvTest, RowsAsASpreadsheetReadsThem) {
    // LF and CR LF both end a row, so "\r\n\n" is two rows of one empty field each, while a CR
    // elsewhere is kept as text; a quote in mid-field turns quoting on or off and is itself
    // dropped, so ab"c;d"e reads as "abc;de".
    const std::pair<std::string, Rows> cases[] = {
        {"", {}},
        {"\r\n\n", {{""}, {""}}},
        {"a\rb;c", {{"a\rb", "c"}}},  // a CR alone is text
        {"a;b\r", {{"a", "b\r"}}},
        {"ab\"c;d\"e;f", {{"abc;de", "f"}}},            // quotes within a field
        {"\"a\"\"\";\"\"\n\"x", {{"a\"", ""}, {"x"}}},  // an unclosed quote runs to the end
        {"\"\"\"\"", {{"\""}}},
        {"1;2;3\n4;5\n6", {{"1", "2", "3"}, {"4", "5"}, {"6"}}},  // fields reused row to row
    };
    for (const auto& [text, rows] : cases) {
        EXPECT_EQ(ParseCsv(text), rows) << text;
        // The same text with a byte-order mark in front must give the same rows, so the mark is
        // never read as part of the first field.
        EXPECT_EQ(ParseCsv(std::string(kUtf8Bom) + text), rows) << text;
    }
}

// These cases are checked only for the bytes written, not for a round trip.
TEST(CsvTest, SpreadsheetFormulasAndControlCharactersAreDefused) {
    // A field whose first character is '=', '+', '-', '@', tab or CR gets a leading apostrophe. If
    // the field also needs quotes, the apostrophe goes inside them. Each NUL or other control
    // byte, except a tab, becomes the same three-byte sequence. The std::string(ptr, 3) form is
    // needed because a plain literal would stop at the embedded NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "\"'\r=1\""},  // quoted for the CR, the mark inside the quotes
        {"=a;b", "\"'=a;b\""},
        {"a=b+c", "a=b+c"},  // only the first character matters
        {"5", "5"},
        {std::string("a\0b", 3),
         "a\xEF\xBF\xBD"
         "b"},
        {"\x01\x1F\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("=\0", 2), "'=\xEF\xBF\xBD"},
        {"tab\tinside", "tab\tinside"},
        {"Класс", "Класс"},
    };
    for (const auto& [field, written] : cases) {
        std::string out;
        AppendCsvField(out, field);
        EXPECT_EQ(out, written) << field;
    }
}

// A table of lessons, each written as a results file and read back by Python's csv module.
struct SentVote {
    std::string name;
    std::string address;
    std::string grade;
    // The verdict the core is expected to reach for this vote; the test compares it with the fifth
    // column's yes or no text.
    bool counted;
    std::string nameInFile = {};  // when it differs from name: defused for the spreadsheet
};

struct LessonCase {
    const char* title;
    // Passed to SetOneIPOneVoice before any vote of the case is recorded.
    bool oneVotePerAddress;
    std::vector<SentVote> votes;
};

TEST(ResultsFileTest, SpreadsheetReaderGetsTheSummaryAndEveryVote) {
    // The counted flags are what the core is expected to decide; grades are written as sent, so
    // "05" stays "05" and "\"5\";" comes back whole after quoting and unquoting.
    const LessonCase cases[] = {
        {"no votes", false, {}},
        {"only uncounted votes",
         false,
         {{"PC-1", "10.0.0.1", "7", false},
          {"PC-2", "10.0.0.2", "", false},
          {"", "10.0.0.3", "abc", false}}},
        {"names that could break the columns",
         false,
         {{"a;b", "10.0.0.1", "5", true},
          {"say \"hi\"", "10.0.0.2", "4", true},
          {"line1\nline2", "10.0.0.3", "3", true},
          {"cr\r\nlf", "10.0.0.4", "5", true},
          {"Класс-ПК ёж", "10.0.0.5", "05", true},
          {"=1+1", "10.0.0.6", "\"5\";", false, "'=1+1"},
          {"=cmd|' /C calc'!A0", "10.0.0.7", "+1+1", false, "'=cmd|' /C calc'!A0"},
          {std::string("nul\0here", 8), "10.0.0.8", "@SUM(A1)", false, "nul\xEF\xBF\xBDhere"}}},
        {"one vote per address",
         true,
         {{"PC-1", "10.0.0.1", "5", true},
          {"PC-1", "10.0.0.1", "3", false},
          {"", "10.0.0.2", "9", false},
          {"", "10.0.0.2", "4", false},
          {"PC-3", "10.0.0.3", "4", true}}},
    };
    // One scratch folder serves every case; each case overwrites the same file name, so a case
    // never reads a file left by the one before it.
    test::ScratchDir dir;
    for (const LessonCase& c : cases) {
        SCOPED_TRACE(c.title);
        VoteCore core;
        core.SetOneIPOneVoice(c.oneVotePerAddress);
        core.RecordVote("old", "10.9.9.9", "5");
        test::ClearLesson(core);  // the file holds only what came after the clear
        for (const SentVote& v : c.votes) core.RecordVote(v.name, v.address, v.grade);

        // A Cyrillic file name checks that a non-ASCII path reaches both the writer and the Python
        // reader intact.
        const std::string path = dir.FilePath(QStringLiteral("урок.csv")).toStdString();
        // A FileStatus equal to std::nullopt means success; when it is set, it carries a path and
        // a reason.
        ASSERT_EQ(WriteFileAtomically(path, ResultsCsv(core.CurrentLesson(), std::time(nullptr))),
                  std::nullopt);
        bool bom = false;
        const Rows rows = ReadWithPython(path, bom);
        EXPECT_TRUE(bom);

        std::map<std::string, std::string> summary;
        std::size_t header = 0;
        // Rows are scanned up to the vote header; every two-cell row before it is a summary label
        // and its value, and the header row itself is not put into the map.
        for (; header < rows.size(); ++header) {
            if (!rows[header].empty() && rows[header][0] == "Дата и время") break;
            if (rows[header].size() == 2) summary[rows[header][0]] = rows[header][1];
        }
        // The vote header must exist; otherwise header equals rows.size() and the rows[header]
        // lookups below would run past the end.
        ASSERT_LT(header, rows.size());
        EXPECT_EQ(rows[header], (std::vector<std::string>{"Дата и время", "Компьютер", "Адрес",
                                                          "Оценка", "Засчитан"}));
        // Snapshot holds the counts for grades 3, 4 and 5 at indexes 0, 1 and 2, as the labels
        // checked below show.
        const auto counts = core.Snapshot();
        EXPECT_EQ(summary["Отлично (5)"], std::to_string(counts[2]));
        EXPECT_EQ(summary["Хорошо (4)"], std::to_string(counts[1]));
        EXPECT_EQ(summary["Не очень (3)"], std::to_string(counts[0]));
        EXPECT_EQ(summary["Всего"], std::to_string(counts[0] + counts[1] + counts[2]));
        EXPECT_EQ(summary["Средняя оценка"], MeanGradeText(core.Summary()));

        // Every sent vote has a row, counted or not, in the order it was sent, right after the
        // header.
        ASSERT_EQ(rows.size() - header - 1, c.votes.size());
        for (std::size_t i = 0; i < c.votes.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& row = rows[header + 1 + i];
            ASSERT_EQ(row.size(), 5u);
            // The time column holds 19 characters, the width of a FormatVoteTime value such as
            // "01.03.2026 09:00:00".
            EXPECT_EQ(row[0].size(), 19u);
            EXPECT_EQ(row[1],
                      c.votes[i].nameInFile.empty() ? c.votes[i].name : c.votes[i].nameInFile);
            EXPECT_EQ(row[2], c.votes[i].address);
            // A grade that begins like a formula is defused as well.
            const std::string& grade = c.votes[i].grade;
            EXPECT_EQ(row[3], (grade == "+1+1" || grade == "@SUM(A1)") ? "'" + grade : grade);
            EXPECT_EQ(row[4], c.votes[i].counted ? "да" : "нет");
        }
        // Rows end in CR LF; a bare LF only occurs inside a quoted field.
        const std::string text = ReadFile(path);
        // Flipping the state on every quote also handles a doubled quote inside a quoted field,
        // since it flips twice; index i - 1 is always valid because the file starts with the
        // byte-order mark.
        bool quoted = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '"') quoted = !quoted;
            if (text[i] == '\n' && !quoted) {
                ASSERT_EQ(text[i - 1], '\r') << "at " << i;
            }
        }
    }
}

TEST(ResultsFileTest, WritingReplacesAWholeFileOrLeavesItAlone) {
    test::ScratchDir dir;
    const std::string path = dir.FilePath(QStringLiteral("r.csv")).toStdString();
    // The old content is longer than the new, so any bytes left over from it after the write would
    // show up as a tail.
    WriteFile(path, "old text that is longer than the new one");
    ASSERT_EQ(WriteFileAtomically(path, "new"), std::nullopt);
    EXPECT_EQ(ReadFile(path), "new");
    const FileStatus error =
        WriteFileAtomically(dir.FilePath(QStringLiteral("no/such/r.csv")).toStdString(), "x");
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->reason.empty());
    // Only r.csv may remain, so the failed write left no temporary file in the scratch folder.
    EXPECT_EQ(QDir(dir.QPath()).entryList(QDir::Files), QStringList{QStringLiteral("r.csv")});
}

struct MeanCase {
    // Counts for grades 3, 4 and 5, in that order.
    VoteCore::Counts counts;  // grades 3, 4, 5
    const char* mean;
};

TEST(HistoryFileTest, RowsAppendUnderOneHeaderAndReadBackNewestFirst) {
    // The mean uses a decimal comma and two places: {0, 2, 1} gives (4*2 + 5) / 3 = 13/3, so
    // "4,33"; {2, 0, 1} gives (3*2 + 5) / 3, so "3,67"; with no votes the text is empty.
    const MeanCase cases[] = {
        {{0, 2, 1}, "4,33"}, {{1, 0, 0}, "3,00"}, {{0, 0, 2}, "5,00"},
        {{1, 1, 1}, "4,00"}, {{2, 0, 1}, "3,67"}, {{0, 0, 0}, ""},
    };
    // The two 1s are the first and last vote times of the LessonSummary; they play no part in the
    // mean.
    for (const MeanCase& c : cases) EXPECT_EQ(MeanGradeText({c.counts, 1, 1}), c.mean);

    test::ScratchDir dir;
    const std::string path = dir.FilePath(QStringLiteral("история.csv")).toStdString();
    const std::time_t t0 = 1'700'000'000;
    // The first append creates the file with a byte-order mark and the header; the second adds
    // only its row.
    ASSERT_EQ(AppendHistoryRow(path, {{0, 2, 1}, t0, t0 + 600}), std::nullopt);
    ASSERT_EQ(AppendHistoryRow(path, {{1, 0, 3}, t0 + 3600, t0 + 4000}), std::nullopt);
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind(kUtf8Bom, 0), 0u);
    const Rows rows = ParseCsv(text);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Начало", "Конец", "Отлично (5)", "Хорошо (4)",
                                                 "Не очень (3)", "Всего", "Средняя оценка"}));
    // The count columns run from grade 5 to grade 3, so counts {0, 2, 1} are written as "1", "2",
    // "0", with total 3.
    EXPECT_EQ(rows[1], (std::vector<std::string>{FormatVoteTime(t0), FormatVoteTime(t0 + 600), "1",
                                                 "2", "0", "3", "4,33"}));
    // Counts {1, 0, 3} give (3 + 5*3) / 4 = 4.5, written as "4,50".
    EXPECT_EQ(rows[2][6], "4,50");

    // ParseHistory returns lessons newest first, so entries[0] is the second append, the one that
    // ended at t0 + 4000.
    const auto entries = ParseHistory(text);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].end, FormatVoteTime(t0 + 4000));
    EXPECT_EQ(CountOf(entries[0].counts, 5), 3);
    EXPECT_EQ(CountOf(entries[0].counts, 3), 1);
    EXPECT_DOUBLE_EQ(entries[0].mean, 4.5);
    EXPECT_EQ(entries[1].total, 3);
}

TEST(HistoryFileTest, ReadingSkipsWhatIsNoLessonAndSortsByEnd) {
    const std::string text = std::string(kUtf8Bom) +
                             "Начало;Конец;5;4;3;Всего;Средняя\r\n"
                             "01.02.2025 09:00:00;01.02.2025 09:40:00;1;0;0;1;5,00\r\n"
                             "garbage\r\n"
                             "31.01.2025 09:00:00;31.01.2025 09:45:00;0;1;0;1;4,00\r\n"
                             "02.01.2026 09:00:00;02.01.2026 09:45:00;0;0;x;1;3,00\r\n"
                             "15.03.2025 10:00:00;15.03.2025 10:45:00;0;0;2;2;3,00\r\n";
    // The header, "garbage" and the row with the count "x" are skipped. The rest is ordered by end
    // time as a time, not as text. Compared as text, "31.01.2025" would come before "15.03.2025".
    const auto entries = ParseHistory(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].end, "15.03.2025 10:45:00");
    EXPECT_EQ(entries[1].end, "01.02.2025 09:40:00");
    EXPECT_EQ(entries[2].end, "31.01.2025 09:45:00");
}

TEST(HistoryFileTest, TheFileItselfTellsTheFormatOfItsRows) {
    using F = FileFormat;
    // With no header and no row, the format is unknown. A header starting with the Russian first
    // column is Russian even when cut short, and any other header is international. With no
    // header, the first row's date form decides: dd.mm.yyyy with a decimal comma, or yyyy-mm-dd
    // with a decimal point.
    const std::pair<std::string, std::optional<FileFormat>> cases[] = {
        {"", std::nullopt},
        {std::string(kUtf8Bom), std::nullopt},
        {"\r\n", std::nullopt},
        {std::string(kUtf8Bom) + "Начало;Конец;Отлично (5)", F::Russian},  // cut in the header
        {std::string(kUtf8Bom) + "Start;End;Excellent (5);Good (4)\r\n", F::International},
        {"Beginn;Ende\r\n", F::International},  // a header in another language
        {"01.03.2026 09:00:00;01.03.2026 09:45:00;1;0;0;1;5,00\r\n", F::Russian},
        {"2026-03-01 09:00:00;2026-03-01 09:45:00;1;0;0;1;5.00\r\n", F::International},
    };
    for (const auto& [head, format] : cases) EXPECT_EQ(HistoryFileFormat(head), format) << head;
}

TEST(HistoryFileTest, TwoProgramsAppendingAtOnceWriteWholeRowsUnderOneHeader) {
    test::ScratchDir dir;
    const std::string path = dir.FilePath(QStringLiteral("h.csv")).toStdString();
    constexpr int kRows = 300;
    // The pipe is a start gate: each child blocks in read until every write end is closed, then
    // both see end-of-file at once.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        // The first child forks before the second exists; each child runs its loop and ends in
        // _exit, so it never returns into the test body or reaches the second fork.
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            char c;
            ::close(go[1]);
            // Each child first closes its own copy of the write end, or its read would never see
            // end-of-file; a byte read or a read error ends the child with status 3.
            if (::read(go[0], &c, 1) != 0) ::_exit(3);  // both start when the pipe closes
            // Long times and counts make each row longer, so a torn row would show.
            const LessonSummary lesson{
                {k == 0 ? 111111 : 7, k == 0 ? 222222 : 8, k == 0 ? 333333 : 9},
                1'700'000'000,
                1'700'000'000 + k};
            // Any failed append ends the child with status 2; _exit skips the test framework's
            // exit handlers in the child.
            for (int i = 0; i < kRows; ++i)
                if (AppendHistoryRow(path, lesson)) ::_exit(2);
            ::_exit(0);
        }
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind(kUtf8Bom, 0), 0u);
    // Both children raced to create the file, yet it holds exactly one byte-order mark, so the
    // header was written only once.
    EXPECT_EQ(text.find(kUtf8Bom, 1), std::string::npos);
    const Rows rows = ParseCsv(text);
    // One header row and 300 rows from each child.
    ASSERT_EQ(rows.size(), 1u + 2 * kRows);
    EXPECT_EQ(rows[0][0], "Начало");
    const std::string first = HistoryRow({{111111, 222222, 333333}, 1'700'000'000, 1'700'000'000});
    const std::string second = HistoryRow({{7, 8, 9}, 1'700'000'000, 1'700'000'001});
    std::map<std::string, int> seen;
    // Skipping the header line, the rest is cut at each CR LF and every exact row is counted; an
    // interleaved or torn row would appear as a key of its own.
    std::size_t at = text.find("\r\n") + 2;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at) + 2;
        ++seen[text.substr(at, end - at)];
        at = end;
    }
    EXPECT_EQ(seen, (std::map<std::string, int>{{first, kRows}, {second, kRows}}));
}

TEST(HistoryFileTest, UnwritablePlacesFailWithAReasonAndWriteNothing) {
    test::ScratchDir dir;
    const std::string folder = dir.QPath().toStdString();
    WriteFile(folder + "/plain", "x");
    // A named pipe is a path that opening or reading could block on.
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0644), 0);
    const std::pair<const char*, std::string> cases[] = {
        {"a folder", folder},
        {"a missing folder", folder + "/no/such/h.csv"},
        {"a file as folder", folder + "/plain/h.csv"},
        {"a named pipe", folder + "/pipe"},
    };
    for (const auto& [title, path] : cases) {
        SCOPED_TRACE(title);
        // Every case must fail, and the error must name the path as given.
        const FileStatus error = AppendHistoryRow(path, {{1, 1, 1}, 1, 2});
        ASSERT_TRUE(error);
        EXPECT_EQ(error->path, path);
        EXPECT_FALSE(error->reason.empty());
        std::string text;
        // Reading such a place for the history window fails or finds nothing, without hanging.
        if (!ReadHistoryFile(path, text)) {
            EXPECT_TRUE(text.empty());
        }
    }
    // The failed attempt under plain/ left the file named plain unchanged.
    EXPECT_EQ(ReadFile(folder + "/plain"), "x");
}

// A history read within a byte bound: only whole rows, the newest, and it says what it left.
struct BoundCase {
    const char* title;
    // SIZE_MAX means the whole file is read.
    std::size_t maxBytes;  // SIZE_MAX: no bound
    std::size_t lessons;   // read back, the newest of them
    // Whether the bound left out an older part of the file.
    bool cut;
    // Rows met in the part read that are not lessons; the blank line is not counted.
    std::size_t skipped;
};

TEST(HistoryFileTest, ABoundedReadKeepsTheNewestWholeRowsAndSaysWhatItLeft) {
    // 40 lessons of the same row length, with two damaged rows and a blank line among them.
    const std::time_t t0 = 1'700'000'000;
    // All 40 lessons share counts and time widths, so each row has this same length.
    const std::size_t rowBytes = HistoryRow({{1, 2, 3}, t0, t0}).size();
    const std::string damaged = "01.13.2026 09:00:00;01.13.2026 09:45:00;1;0;0;1;5,00\r\n";
    std::string text = std::string(kUtf8Bom) + HistoryHeaderRow();
    for (int i = 0; i < 40; ++i) {
        // A two-field garbage row and a blank line go before lesson 10.
        if (i == 10) text += "garbage;row\r\n\r\n";
        // Inserted before lesson 37, so the file ends with the damaged row and then lessons 37, 38
        // and 39.
        if (i == 37) text += damaged;  // month 13
        text += HistoryRow({{1, 2, 3}, t0 + i * 3600, t0 + i * 3600 + 60});
    }
    test::ScratchDir dir;
    const std::string path = dir.FilePath(QStringLiteral("h.csv")).toStdString();
    WriteFile(path, text);
    // The byte count of the file's tail from the damaged row on: the damaged row and the last
    // three lessons.
    const std::size_t lastFour = 3 * rowBytes + damaged.size();
    // With half a row more than lastFour, the partial row is dropped, leaving 3 lessons and the
    // damaged row. With a full row more, lesson 36 also fits. A bound under one row fits nothing,
    // so the read is cut and has no lessons.
    const BoundCase cases[] = {
        {"whole", SIZE_MAX, 40, false, 2},
        {"whole, bound to its size", text.size(), 40, false, 2},
        {"cut within a row", lastFour + rowBytes / 2, 3, true, 1},
        {"cut between rows", lastFour + rowBytes, 4, true, 1},
        {"cut within the last row", rowBytes - 1, 0, true, 0},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.title);
        HistoryRead read;
        ASSERT_EQ(ReadHistory(path, read, c.maxBytes), std::nullopt);
        EXPECT_EQ(read.cut, c.cut);
        EXPECT_EQ(read.skippedRows, c.skipped);
        ASSERT_EQ(read.lessons.size(), c.lessons);
        // Newest first: the i-th lesson is number 39 - i, which ends 60 seconds after its start.
        for (std::size_t i = 0; i < c.lessons; ++i)
            EXPECT_EQ(read.lessons[i].end,
                      FormatVoteTime(t0 + (39 - static_cast<int>(i)) * 3600 + 60))
                << i;
    }
}

TEST(HistoryFileTest, ReadingAHugeFileKeepsItsLastWholeRows) {
    test::ScratchDir dir;
    const std::string path = dir.FilePath(QStringLiteral("h.csv")).toStdString();
    std::string text = HistoryHeaderRow();
    // The row length is the same for every i, because the end times differ only in the last digits
    // of the seconds.
    for (int i = 0; i < 100; ++i) text += HistoryRow({{0, 0, 1}, 1'700'000'000, 1'700'000'000 + i});
    WriteFile(path, text);
    std::string got;
    ASSERT_EQ(ReadHistoryFile(path, got, 1000), std::nullopt);
    EXPECT_LE(got.size(), 1000u);
    EXPECT_EQ(text.substr(text.size() - got.size()), got);
    // The kept text is made only of whole lesson rows with no header: its length divided by one
    // row's length equals the number of lessons parsed.
    EXPECT_EQ(ParseHistory(got).size(), got.size() / HistoryRow({{0, 0, 1}, 1, 1}).size());
    // A file that does not exist is not an error and gives empty text.
    ASSERT_EQ(ReadHistoryFile(dir.FilePath(QStringLiteral("missing")).toStdString(), got),
              std::nullopt);
    EXPECT_TRUE(got.empty());
}

// Runs write in a child process whose file-size limit is `limit` bytes, as under `ulimit -f`,
// with SIGXFSZ ignored as the programs do; true when write reported a failure with a reason.
bool FailsUnderSizeLimit(off_t limit, const std::function<FileStatus()>& write) {
    // The limit is set in a child, so the test process itself can still write files of any size
    // afterwards.
    const pid_t child = ::fork();
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(3);
        const FileStatus error = write();
        ::_exit(error && !error->reason.empty() ? 0 : 1);
    }
    int status = 0;
    // A failed fork returns -1 here, and the function then gives false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(HistoryFileTest, AWriteCutShortLeavesNeitherAPartOfARowNorATemporaryFile) {
    test::ScratchDir dir;
    const std::string history = dir.FilePath(QStringLiteral("h.csv")).toStdString();
    const std::string results = dir.FilePath(QStringLiteral("r.csv")).toStdString();
    const std::time_t t0 = 1'700'000'000;
    ASSERT_EQ(AppendHistoryRow(history, {{1, 0, 0}, t0, t0 + 60}), std::nullopt);
    WriteFile(results, "earlier results");
    const std::string historyBefore = ReadFile(history);

    // Room for a few bytes more than the files hold now: each write fits only in part.
    const off_t limit = static_cast<off_t>(historyBefore.size()) + 10;
    EXPECT_TRUE(FailsUnderSizeLimit(limit, [&] {
        return AppendHistoryRow(history, {{0, 0, 1}, t0 + 100, t0 + 160});
    }));
    // After the failed append, the history is byte for byte what it was, so no partial row stays
    // behind.
    EXPECT_EQ(ReadFile(history), historyBefore);
    EXPECT_TRUE(FailsUnderSizeLimit(
        limit, [&] { return WriteFileAtomically(results, std::string(1000, 'x')); }));
    EXPECT_EQ(ReadFile(results), "earlier results");
    // No temporary file from the failed results write is left beside the two files.
    EXPECT_EQ(QDir(dir.QPath()).entryList(QDir::Files),
              (QStringList{QStringLiteral("h.csv"), QStringLiteral("r.csv")}));

    // The next row starts on a row of its own: both lessons read back.
    ASSERT_EQ(AppendHistoryRow(history, {{0, 1, 0}, t0 + 200, t0 + 260}), std::nullopt);
    const auto entries = ParseHistory(ReadFile(history));
    ASSERT_EQ(entries.size(), 2u);
    // Newest first: entries[0] is the {0, 1, 0} lesson with one grade-4 vote, entries[1] the first
    // lesson with one grade-3 vote; the failed lesson is absent.
    EXPECT_EQ(CountOf(entries[0].counts, 4), 1);
    EXPECT_EQ(CountOf(entries[1].counts, 3), 1);
}

// A lesson of the given votes (name, grade), the address told by the name.
Lesson LessonOf(std::initializer_list<std::pair<const char*, const char*>> votes) {
    VoteCore core;
    for (const auto& [name, grade] : votes)
        core.RecordVote(name, std::string("10.0.0.") + std::to_string(std::strlen(name)), grade);
    return core.CurrentLesson();
}

TEST(KeptLessonTest, ResultsFileBesideTheHistoryReadsBackAsTheLesson) {
    test::ScratchDir dir;
    const std::string history = dir.FilePath(QStringLiteral("история.csv")).toStdString();
    const Lesson lesson = LessonOf({{"PC-1", "5"}, {"=HYPERLINK(1)", "4"}, {"PC", "x"}});
    // One call writes the history row and the lesson's results file.
    ASSERT_EQ(KeepLessonFiles(history, lesson, std::time(nullptr)), std::nullopt);

    const auto entries = ParseHistory(ReadFile(history));
    ASSERT_EQ(entries.size(), 1u);
    // The results path is derived from the history row; its folder is named after the history file
    // with "-lessons" appended and sits beside it.
    const std::string results = LessonResultsPath(history, entries[0]);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(QFileInfo(QString::fromStdString(results)).absolutePath(),
              dir.FilePath(QStringLiteral("история-lessons")));
    bool bom = false;
    const Rows rows = ReadWithPython(results, bom);
    EXPECT_TRUE(bom);
    std::map<std::string, std::string> summary;
    std::vector<Rows::value_type> votes;
    bool inVotes = false;
    for (const auto& row : rows) {
        // A row is collected before the header test, so the header row itself never enters votes.
        if (inVotes) votes.push_back(row);
        if (!row.empty() && row[0] == "Дата и время") inVotes = true;
        if (!inVotes && row.size() == 2) summary[row[0]] = row[1];
    }
    EXPECT_EQ(summary["Отлично (5)"], "1");
    EXPECT_EQ(summary["Хорошо (4)"], "1");
    // The vote with grade "x" is listed but not counted, so the total is 2.
    EXPECT_EQ(summary["Всего"], "2");
    ASSERT_EQ(votes.size(), 3u);
    EXPECT_EQ(votes[1][1], "'=HYPERLINK(1)");
    EXPECT_EQ(votes[2][4], "нет");

    // Nothing is written for a lesson without a counted vote, nor without a history file.
    const std::string other = dir.FilePath(QStringLiteral("other.csv")).toStdString();
    // A lesson whose only grade "7" is not counted writes nothing, and that still counts as
    // success.
    EXPECT_EQ(KeepLessonFiles(other, LessonOf({{"PC", "7"}}), 1), std::nullopt);
    // An empty history path also writes nothing and is not an error.
    EXPECT_EQ(KeepLessonFiles("", lesson, 1), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(other)));
    EXPECT_FALSE(QFileInfo::exists(dir.FilePath(QStringLiteral("other-lessons"))));
}

// Each grade's count goes out in its own column and comes back to the same grade: in the
// history's row, in the results file's name made from that row, and in the lesson a later
// start offers from the folder of unsaved lessons.
TEST(KeptLessonTest, CountsComeBackToTheirGradesThroughTheHistoryRow) {
    // A different count for every grade, so a count read into another grade's place shows.
    const std::map<int, int> sent = {{5, 1}, {4, 4}, {3, 2}};
    VoteCore core;
    for (const auto& [grade, count] : sent)
        for (int n = 0; n < count; ++n) core.RecordVote("PC", "10.0.0.1", std::to_string(grade));
    const Lesson lesson = core.CurrentLesson();
    test::ScratchDir dir;
    const std::string folder = dir.FilePath(QStringLiteral("unsaved")).toStdString();
    FileError failure;
    // The lesson is kept in the folder list given; on failure the reason is printed.
    ASSERT_TRUE(KeepUnsavedLesson(lesson, std::time(nullptr), {folder}, failure)) << failure.reason;

    const std::vector<UnsavedLesson> found = FindUnsavedLessons({folder});
    ASSERT_EQ(found.size(), 1u);
    for (const auto& [grade, count] : sent) {
        SCOPED_TRACE(grade);
        EXPECT_EQ(CountOf(found[0].row.counts, grade), count);
        EXPECT_EQ(CountOf(found[0].summary.counts, grade), count);
    }
    EXPECT_EQ(found[0].row.total, 7);
    // The results file goes to history-lessons under the folder of unsaved lessons.
    EXPECT_EQ(found[0].resultsPath,
              folder + "/history-lessons/" + LessonResultsName(lesson.summary));
    // The name ends in the counts for grades 5, 4 and 3, here 1, 4 and 2.
    EXPECT_TRUE(found[0].resultsPath.ends_with(" (1-4-2).csv")) << found[0].resultsPath;
    struct stat st {};
    EXPECT_EQ(::stat(found[0].resultsPath.c_str(), &st), 0) << found[0].resultsPath;
}

TEST(KeptLessonTest, AResultsFileIsNamedByTheLessonsTimesInEitherFormat) {
    test::ScratchDir dir;
    const std::string history = dir.FilePath(QStringLiteral("h.csv")).toStdString();
    const std::string folder = dir.FilePath(QStringLiteral("h-lessons")).toStdString();
    // Counts for grades 3, 4 and 5, with the last vote two seconds after the first.
    const LessonSummary lesson{{3, 2, 1}, 1'765'839'616, 1'765'839'618};
    const std::string name = LessonResultsName(lesson);
    // The name has the form "yyyy-mm-dd hh-mm-ss - yyyy-mm-dd hh-mm-ss (5-4-3).csv", so these
    // counts appear as (1-2-3).
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d-\d\d-\d\d - \d{4}-\d\d-\d\d )"
                                          R"(\d\d-\d\d-\d\d \(1-2-3\)\.csv$)"))
            .match(QString::fromStdString(name))
            .hasMatch())
        << name;
    // The row of the lesson in the Russian and in the international format names one file.
    HistoryEntry russian;
    russian.start = FormatVoteTime(lesson.firstVote);
    russian.end = FormatVoteTime(lesson.lastVote);
    russian.counts[CountIndex(5)] = 1;
    russian.counts[CountIndex(4)] = 2;
    russian.counts[CountIndex(3)] = 3;
    HistoryEntry international = russian;
    // Turns "dd.mm.yyyy hh:mm:ss" into "yyyy-mm-dd hh:mm:ss"; substr(10) keeps the space and the
    // clock, so "01.03.2026 09:00:00" becomes "2026-03-01 09:00:00".
    const auto iso = [](const std::string& t) {
        return t.substr(6, 4) + "-" + t.substr(3, 2) + "-" + t.substr(0, 2) + t.substr(10);
    };
    international.start = iso(russian.start);
    international.end = iso(russian.end);
    EXPECT_EQ(LessonResultsPath(history, russian), folder + "/" + name);
    EXPECT_EQ(LessonResultsPath(history, international), folder + "/" + name);
    HistoryEntry notATime = russian;
    // A date that cannot exist gives no path, just as an empty history path does.
    notATime.end = "31.02.2026 25:00:00";
    EXPECT_EQ(LessonResultsPath(history, notATime), "");
    EXPECT_EQ(LessonResultsPath("", russian), "");

    // Found: the file of that name, else the one an earlier version named garbled for a row
    // in the international format; that one is never renamed.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    // Neither file exists yet, so nothing is found.
    EXPECT_EQ(FindLessonResults(history, international), "");
    // The Russian-format character positions are applied to an international time, so "2026-03-01
    // 09:00:00" becomes "3-01-6--20 09-00-00".
    const std::string earlier =
        folder + "/" + international.start.substr(6, 4) + "-" + international.start.substr(3, 2) +
        "-" + international.start.substr(0, 2) + " " + international.start.substr(11, 2) + "-" +
        international.start.substr(14, 2) + "-" + international.start.substr(17, 2) + " - " +
        international.end.substr(6, 4) + "-" + international.end.substr(3, 2) + "-" +
        international.end.substr(0, 2) + " " + international.end.substr(11, 2) + "-" +
        international.end.substr(14, 2) + "-" + international.end.substr(17, 2) + " (1-2-3).csv";
    WriteFile(earlier, "earlier");
    EXPECT_EQ(FindLessonResults(history, international), earlier);
    // A Russian row never finds the garbled name.
    EXPECT_EQ(FindLessonResults(history, russian), "");
    WriteFile(folder + "/" + name, "now");
    // Once the proper name exists, rows of both formats find it.
    EXPECT_EQ(FindLessonResults(history, international), folder + "/" + name);
    EXPECT_EQ(FindLessonResults(history, russian), folder + "/" + name);
}

TEST(KeptLessonTest, PruningRemovesTheOldestByTheirTimesAndNothingElse) {
    test::ScratchDir dir;
    const std::string folder = dir.QPath().toStdString();
    // Lessons' files, not in the order they were written, and files that only look like them.
    const std::vector<std::string> lessons = {
        "2026-03-04 09-00-00 - 2026-03-04 09-45-00 (1-0-0).csv",
        "2025-12-31 23-59-00 - 2026-01-01 00-10-00 (0-1-0).csv",
        "2026-10-01 09-00-00 - 2026-10-01 09-45-00 (12-30-7).csv",
        "2026-03-02 09-00-00 - 2026-03-02 09-45-00 (1-0-0).csv",
        "2026-03-02 09-00-00 - 2026-03-02 09-40-00 (2-0-0).csv",
    };
    const std::vector<std::string> others = {
        "2-15-6--20 23-00-16 - 2-15-6--20 23-00-18 (1-1-0).csv",  // an earlier English name
        "2-01-3--20 09-00-00 - 2-01-3--20 09-45-00 (1-0-0).csv",
        "2026-13-02 09-00-00 - 2026-13-02 09-45-00 (1-0-0).csv",  // month 13
        "2026-03-02 09-00-00 - 2026-03-02 09-45-00 (1-0).csv",
        "2026-03-02 09-00-00 - 2026-03-02 09-45-00 (1-0-0).csv.bak",
        "2026-03-02 09-00-00 - 2026-03-02 09-45-00 (a-0-0).csv",
        "2026-03-02 notes.csv",
    };
    struct Case {
        const char* title;
        std::size_t keep;
        std::string spare;
        std::vector<std::size_t> kept;  // indexes into lessons
    };
    // Lessons sort by start, then by end: index 1 is oldest, then 4 and 3, which share a start and
    // are ordered by end, then 0 and 2. The spared file counts toward keep, so keep 2 with it
    // spares one more.
    const Case cases[] = {
        {"all kept", 5, "", {0, 1, 2, 3, 4}},
        {"the oldest go", 3, "", {0, 2, 3}},
        {"one of the same start goes by its end", 2, "", {0, 2}},
        {"the spared file stays though it is the oldest", 2, lessons[1], {1, 2}},
        {"only the spared file", 1, lessons[1], {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Every file is written again each case, because the case before removed some of them.
        for (const std::string& name : lessons) WriteFile(folder + "/" + name, "x");
        for (const std::string& name : others) WriteFile(folder + "/" + name, "x");
        // Every case must leave each file in others where it was, however it is pruned.
        PruneLessonResults(folder, c.keep, c.spare);
        for (std::size_t i = 0; i < lessons.size(); ++i) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end();
            EXPECT_EQ(QFileInfo::exists(QString::fromStdString(folder + "/" + lessons[i])), kept)
                << lessons[i];
        }
        for (const std::string& name : others)
            EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder + "/" + name))) << name;
    }
}

TEST(KeptLessonTest, AnUnwritableHistoryLeavesNoResultsFileBehind) {
    test::ScratchDir dir;
    // The history file's name is taken by a folder; its results folder can be made.
    const QString history = dir.FilePath(QStringLiteral("h.csv"));
    // Creating a folder at the history file's own path makes the history append fail.
    ASSERT_TRUE(QDir().mkpath(history));
    const FileStatus error = KeepLessonFiles(history.toStdString(), LessonOf({{"PC", "5"}}), 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, history.toStdString());
    EXPECT_FALSE(error->reason.empty());
    // The results folder must hold no file after the failure; an empty list also covers the case
    // where that folder was never made.
    EXPECT_EQ(QDir(dir.FilePath(QStringLiteral("h-lessons"))).entryList(QDir::Files),
              QStringList());
}

TEST(KeptLessonTest, OnlyTheNewestTwoHundredResultsFilesStay) {
    test::ScratchDir dir;
    const std::string history = dir.FilePath(QStringLiteral("h.csv")).toStdString();
    const QString folder = dir.FilePath(QStringLiteral("h-lessons"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // 205 earlier lessons, one a day from 2020 on, and a file of the user's own.
    const std::time_t day0 = 1'577'872'800;  // 1 January 2020, around noon
    std::vector<std::string> earlier;
    for (int i = 0; i < 205; ++i) {
        const std::time_t start = day0 + i * 86'400;
        HistoryEntry row;
        row.start = FormatVoteTime(start);
        row.end = FormatVoteTime(start + 2400);
        // Each lesson gets a different grade-5 count, so every name is distinct.
        row.counts[CountIndex(5)] = i;
        earlier.push_back(LessonResultsPath(history, row));
        WriteFile(earlier.back(), "x");
    }
    WriteFile(folder.toStdString() + "/notes.csv", "mine");
    const Lesson lesson = LessonOf({{"PC", "5"}});
    // Keeping the new lesson also prunes: 205 + 1 lessons with 200 kept removes the six oldest,
    // days 0 to 5, while notes.csv is neither removed nor counted.
    ASSERT_EQ(KeepLessonFiles(history, lesson, std::time(nullptr)), std::nullopt);

    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 201);  // 200 lessons and notes.csv
    for (int i = 0; i < 205; ++i)
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(earlier[static_cast<std::size_t>(i)])),
                  i >= 6)
            << "lesson of day " << i;
    const auto entries = ParseHistory(ReadFile(history));
    ASSERT_EQ(entries.size(), 1u);
    // The new lesson is the newest, so its own results file survives the pruning.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(LessonResultsPath(history, entries[0]))));
    EXPECT_EQ(ReadFile(folder.toStdString() + "/notes.csv"), "mine");
}

}  // namespace
}  // namespace voxtal
