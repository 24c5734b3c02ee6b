#include "SpecialPathUnit.h"

#include <QDir>
#include <QStandardPaths>

namespace voxtal {

std::string GetSpecialFolderPath(uint16_t csidl) {
    QStandardPaths::StandardLocation location;
    switch (csidl) {
        case CSIDL_PERSONAL:
            location = QStandardPaths::DocumentsLocation;
            break;
        case CSIDL_DESKTOPDIRECTORY:
            location = QStandardPaths::DesktopLocation;
            break;
        case CSIDL_APPDATA:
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
    return GetSpecialFolderPath(CSIDL_PERSONAL);
}

std::string GetDesktopPath() {
    return GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY);
}

std::string GetAppDataPath() {
    return GetSpecialFolderPath(CSIDL_APPDATA);
}

}  // namespace voxtal
