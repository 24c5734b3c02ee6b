// The user's shell folders: documents, desktop and application data.
#pragma once

#include <cstdint>
#include <string>

namespace voxtal {

// Shell folder identifiers understood by GetSpecialFolderPath.
constexpr uint16_t kFolderPersonal = 0x0005;
constexpr uint16_t kFolderDesktop = 0x0010;
constexpr uint16_t kFolderAppData = 0x001A;

// The user's folder for the identifier (documents, desktop, application data), created when
// missing, without a trailing separator; empty when the system cannot give it.
std::string GetSpecialFolderPath(uint16_t folderId);
std::string GetPersonalPath();
std::string GetDesktopPath();
std::string GetAppDataPath();

}  // namespace voxtal
