// The pictures compiled into both programs, by their resource paths.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace voxtal {

// The stored PNG file of the picture for grade 3, 4 or 5; empty for any other grade.
// The files are read once; the call is safe from any thread.
QByteArray GradePictureBytes(int grade);

// ":/img5.png", ":/img4.png", ":/img3.png"; empty for any other grade.
QString GradePicturePath(int grade);

// The 48 x 48 picture of the self-closing message box.
QString MessagePicturePath();

// The 48 x 16 OK button glyph: normal, disabled and pressed check marks side by side.
QString OkGlyphPath();

// The program icons in 16, 32, 48 and 64 pixels.
QStringList ServerIconPaths();
QStringList ClientIconPaths();

}  // namespace voxtal
