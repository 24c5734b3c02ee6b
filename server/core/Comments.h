// A pupil's comment on the phone page: the rules of its text, and reading it from the form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voxtal {

// The most characters (code points) a comment keeps, after cleaning.
inline constexpr std::size_t kMaxCommentChars = 200;

enum class CommentCheck { Ok, Empty, TooLong };

// The comment as it is kept: malformed UTF-8 made U+FFFD, control characters (C0, DEL and C1)
// other than the line break dropped, blanks and line breaks trimmed at both ends. Empty when
// nothing is left; TooLong past kMaxCommentChars (text is then left empty).
CommentCheck CleanComment(std::string_view raw, std::string& text);

// The value of the field `name` of an application/x-www-form-urlencoded body ('+' a blank,
// %XX a byte); empty when it is missing.
std::string FormFieldValue(std::string_view body, std::string_view name);

}  // namespace voxtal
