// Path macros and the executable's folder.
#pragma once

#include <string>

namespace voxtal {

// The platform's path separator, used wherever the settings speak of a backslash.
constexpr char PathDelim = '/';

// Folder of the running executable, ending with the separator.
std::string ExeDir();

// Trims the text, replaces "%EXE%", "%PERSONAL%", "%DESKTOP%" and "%APPDATA%" (any letter
// case) when it holds a "%", and collapses doubled separators from the third character on.
std::string ExpandPathMacros(const std::string& text);

}  // namespace voxtal
