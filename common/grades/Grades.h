// The three grades a pupil can give, in one table: what each is called, where its settings
// caption comes from and its default, its colours, its picture and its column label in the
// lesson files. Both programs and every window take them from here; the counters are kept
// lowest grade first (CountIndex), the screens show them highest first (kGrades' order).
#pragma once

#include <QCoreApplication>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace voxtal {

inline constexpr int kLowestGrade = 3;
inline constexpr int kHighestGrade = 5;
inline constexpr std::size_t kGradeCount = kHighestGrade - kLowestGrade + 1;

// The translation contexts of the grades' texts and of the hints' defaults.
inline constexpr const char* kGradeTextContext = "Grades";
inline constexpr const char* kDefaultHintContext = "Config";

struct GradeRgb {
    int r, g, b;
};

struct Grade {
    int value;
    const char* caption;   // the grade's own name: window captions, screen-reader names
    const char* csvLabel;  // the lesson files' label of its count
    // The settings key of the hint shown on the grade's picture; the field of the settings
    // record is in kHintFields below, in the same order.
    const char* hintKey;
    const char* defaultHint;  // the hint without a setting (kDefaultHintContext)
    GradeRgb colour;          // counters, class screen and history bars
    uint32_t chartColour;     // its slice of the results chart, 0x00BBGGRR
    const char* picture;      // the face, a compiled-in resource
};

// Left to right, as every window shows them.
// clang-format off
inline constexpr std::array<Grade, kGradeCount> kGrades{{
    {5, QT_TRANSLATE_NOOP("Grades", "Отлично"),  QT_TRANSLATE_NOOP("Grades", "Отлично (5)"),
     "Hint5", QT_TRANSLATE_NOOP("Config", "Все классно!"),
     {0, 128, 0},    0x0054F943, ":/img5.png"},
    {4, QT_TRANSLATE_NOOP("Grades", "Хорошо"),   QT_TRANSLATE_NOOP("Grades", "Хорошо (4)"),
     "Hint4", QT_TRANSLATE_NOOP("Config", "Нормально."),
     {22, 83, 209},  0x00F06D00, ":/img4.png"},
    {3, QT_TRANSLATE_NOOP("Grades", "Не очень"), QT_TRANSLATE_NOOP("Grades", "Не очень (3)"),
     "Hint3", QT_TRANSLATE_NOOP("Config", "Так себе..."),
     {128, 0, 128},  0x00A449A3, ":/img3.png"},
}};
// clang-format on

constexpr bool IsGrade(int value) {
    return value >= kLowestGrade && value <= kHighestGrade;
}

// The place of a grade's counter in an array of counters kept lowest grade first (the vote
// core's), and back.
constexpr std::size_t CountIndex(int grade) {
    return static_cast<std::size_t>(grade - kLowestGrade);
}
constexpr int GradeAtCount(std::size_t index) {
    return kLowestGrade + static_cast<int>(index);
}
template <class Counts>
constexpr auto CountOf(const Counts& counts, int grade) {
    return counts[CountIndex(grade)];
}

// Counters of every grade, kept lowest grade first. The vote core counts in 32 bits; a row
// read back from a lesson file may hold wider numbers.
template <class Count = int32_t>
using GradeCounts = std::array<Count, kGradeCount>;

// All votes counted, summed in 64 bits: three 32-bit counters never overflow it.
template <class Counts>
constexpr int64_t TotalOf(const Counts& counts) {
    int64_t total = 0;
    for (const auto count : counts) total += count;
    return total;
}

// The place of a grade in kGrades (and in anything kept in its order), and its row; the
// value must be a grade.
constexpr std::size_t TableIndex(int grade) {
    return static_cast<std::size_t>(kHighestGrade - grade);
}
constexpr const Grade& GradeOf(int value) {
    return kGrades[TableIndex(value)];
}

// The settings field the hint of a grade is read into, for either settings record. In the
// order of kGrades.
template <class Config>
inline constexpr std::array<std::string Config::*, kGradeCount> kHintFields{
    &Config::Hint5, &Config::Hint4, &Config::Hint3};

template <class Config>
const std::string& HintOf(const Config& config, int grade) {
    return config.*kHintFields<Config>[TableIndex(grade)];
}
template <class Config>
std::string& HintOf(Config& config, int grade) {
    return config.*kHintFields<Config>[TableIndex(grade)];
}

// The grade's texts in the interface language.
inline QString GradeCaption(const Grade& grade) {
    return QCoreApplication::translate(kGradeTextContext, grade.caption);
}
inline QString GradeCsvLabel(const Grade& grade) {
    return QCoreApplication::translate(kGradeTextContext, grade.csvLabel);
}

inline QString GradePicture(const Grade& grade) {
    return QString::fromLatin1(grade.picture);
}

}  // namespace voxtal
