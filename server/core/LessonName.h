// The lesson's name ("7Б · алгебра"): how a typed name is tidied, how it goes into a file name,
// and where it is kept between runs.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace voxtal {

// A name is at most this many characters (code points).
inline constexpr std::size_t kLessonNameMaxChars = 80;

// The name as it is kept: blank space trimmed at both ends, then cut to kLessonNameMaxChars
// characters; empty means the lesson has none.
std::string NormalLessonName(std::string_view typed);

// The name as part of a file name: the characters that a file name cannot hold on this or
// another system (/ \ : * ? " < > | and control characters) become '_', and the text is cut,
// on a character's boundary, to at most maxBytes bytes.
std::string LessonNameForFile(std::string_view name, std::size_t maxBytes);

// The user's own settings file of the server program, in its folder of the user's
// configuration (the settings file beside the program is never written).
QString UserSettingsFile();

// The name kept in the user's settings; empty when none is kept or it cannot be read.
std::string KeptLessonName();
// Keeps the name (empty: removes it); false when the settings could not be written.
bool KeepLessonName(const std::string& name);

}  // namespace voxtal
