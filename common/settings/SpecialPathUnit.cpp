#include "SpecialPathUnit.h"

#include <QDir>
#include <QStandardPaths>

namespace voxtal {

std::string GetSpecialFolderPath(uint16_t folderId) {
    QStandardPaths::StandardLocation location;
    switch (folderId) {
        case kFolderPersonal:
            location = QStandardPaths::DocumentsLocation;
            break;
        case kFolderDesktop:
            location = QStandardPaths::DesktopLocation;
            break;
        case kFolderAppData:
            // The user's own data folder (XDG data home); needs no application name.
            location = QStandardPaths::GenericDataLocation;
            break;
        default:
            return {};
    }
    // These locations come from the environment alone, so no application object is needed.
    QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty() || !QDir().mkpath(path)) return {};
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path.toStdString();
}

std::string GetPersonalPath() {
    return GetSpecialFolderPath(kFolderPersonal);
}

std::string GetDesktopPath() {
    return GetSpecialFolderPath(kFolderDesktop);
}

std::string GetAppDataPath() {
    return GetSpecialFolderPath(kFolderAppData);
}

}  // namespace voxtal
