// The interface language: the Russian source texts by default, a built-in translation by choice.
#pragma once

#include <string>

namespace voxtal {

// Installs the program's own translation for the setting: "ru" (the source texts, no
// translation), "en", or "auto" (the desktop's language when there is a translation for it,
// else Russian). Replaces the one installed before. Returns the language now in use.
std::string InstallTranslation(const std::string& setting);

// The language installed last: "ru" before any.
std::string InterfaceLanguage();

// The settings' word for a language, or empty when it is none of "ru", "en", "auto".
std::string LanguageSetting(const std::string& value);

}  // namespace voxtal
