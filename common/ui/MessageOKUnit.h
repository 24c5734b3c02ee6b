// The program's own self-closing message box: a picture, a text and an "OK" button.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace voxtal {

// Shows the box modally and returns 1 when closed with "OK" (click, Enter or Space), 2 when
// it closed itself at the end of the countdown (about seconds + 1 seconds after it appeared)
// or through the title bar. Escape does nothing.
int32_t ShowMessageOK(const QString& caption, const QString& message, int32_t seconds);

// Replaces the box (for tests and automation); an empty function restores it.
using ShowMessageOKHook =
    std::function<int32_t(const QString& caption, const QString& message, int32_t seconds)>;
void SetShowMessageOKHook(ShowMessageOKHook hook);

}  // namespace voxtal
