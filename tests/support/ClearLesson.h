// The product's clear of a lesson in one call, for tests that keep nothing: both steps the
// application takes, with nothing written between them. Returns the lesson that ended.
#pragma once

#include "VoteCore.h"

namespace voxtal::test {

inline Lesson ClearLesson(VoteCore& core) {
    Lesson ended = core.BeginClear();
    core.EndClear(ended);
    return ended;
}

}  // namespace voxtal::test
