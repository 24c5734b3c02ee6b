#include "Resources.h"

#include <QFile>
#include <array>

#include "Grades.h"

namespace voxtal {

namespace {

QByteArray ReadResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QStringList IconPaths(const QString& stem) {
    QStringList paths;
    for (const int size : {16, 32, 48, 64})
        paths << QStringLiteral(":/%1_%2.png").arg(stem).arg(size);
    return paths;
}

}  // namespace

QByteArray GradePictureBytes(int grade) {
    // Read on the first call (the initialisation of a local static is thread-safe) and never
    // changed afterwards, so the web server's workers can copy from it without a lock.
    static const std::array<QByteArray, kGradeCount> pictures = [] {
        std::array<QByteArray, kGradeCount> files;
        for (const Grade& g : kGrades) files[CountIndex(g.value)] = ReadResource(GradePicture(g));
        return files;
    }();
    return IsGrade(grade) ? pictures[CountIndex(grade)] : QByteArray();
}

QString GradePicturePath(int grade) {
    return IsGrade(grade) ? GradePicture(GradeOf(grade)) : QString();
}

QString MessagePicturePath() {
    return QStringLiteral(":/message.png");
}

QString OkGlyphPath() {
    return QStringLiteral(":/okglyph.png");
}

QStringList ServerIconPaths() {
    return IconPaths(QStringLiteral("server_icon"));
}

QStringList ClientIconPaths() {
    return IconPaths(QStringLiteral("client_icon"));
}

}  // namespace voxtal
