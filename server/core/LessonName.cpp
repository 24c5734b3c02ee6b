/*
 * Tidies a typed lesson name, turns it into a piece of a file name, and keeps it in the user's INI
 * settings. NormalLessonName is applied both to typed names and to the name read back, so a
 * hand-edited settings value is tidied the same way.
 */
#include "LessonName.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace voxtal {
namespace {

const QString kNameKey = QStringLiteral("Lesson/Name");

bool CannotBeInFileName(char32_t c) {
    return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
           c == '"' || c == '<' || c == '>' || c == '|';
}

}  // namespace

std::string NormalLessonName(std::string_view typed) {
    const QString trimmed =
        QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())).trimmed();
    // Cut by characters, so that no surrogate pair is split.
    const QList<uint> chars = trimmed.toUcs4();
    // At most kLessonNameMaxChars code points after trimming: kept as it is.
    if (static_cast<std::size_t>(chars.size()) <= kLessonNameMaxChars) return trimmed.toStdString();
    // Trimmed again, since the cut can end on blank space: 80 characters ending in a space come
    // back as 79.
    const QString cut = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()),
                                          static_cast<qsizetype>(kLessonNameMaxChars))
                            .trimmed();
    return cut.toStdString();
}

std::string LessonNameForFile(std::string_view name, std::size_t maxBytes) {
    std::string out;
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    for (const uint c : text.toUcs4()) {
        // Each code point is encoded to UTF-8 on its own, so the byte bound stops before a whole
        // character. With maxBytes 5, "7Б·a" gives "7Б·" (1 + 2 + 2 bytes), and 'a' would make 6.
        const char32_t ch = CannotBeInFileName(c) ? U'_' : static_cast<char32_t>(c);
        const std::string piece = QString::fromUcs4(&ch, 1).toStdString();
        if (out.size() + piece.size() > maxBytes) break;
        out += piece;
    }
    return out;
}

QString UserSettingsFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("VoxtalServer.conf"));
}

std::string KeptLessonName() {
    const QSettings settings(UserSettingsFile(), QSettings::IniFormat);
    return NormalLessonName(settings.value(kNameKey).toString().toStdString());
}

bool KeepLessonName(const std::string& name) {
    QSettings settings(UserSettingsFile(), QSettings::IniFormat);
    if (name.empty())
        settings.remove(kNameKey);
    else
        settings.setValue(kNameKey, QString::fromStdString(name));
    // Written out now, so that status() reports whether the write succeeded.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace voxtal
