#pragma once
// Takes a child's whole process group down when this process dies in a way
// that runs none of its code (kill -9, a crash), so no child, and no child of
// a child, outlives it. A normal end kills its children itself; this is the net
// below that.
#include <sys/types.h>

namespace platform::process::guardian {

// Makes sure the guardian runs, so that `watch` right after a start only has
// to send a few bytes: call it before starting a child.
void prepare();

// Watch the process group `group` (a child that leads its own group: its pid).
void watch(pid_t group);

// The group has ended and its leader is reaped: watch it no longer, so its id
// may name another group later.
void forget(pid_t group);

}  // namespace platform::process::guardian
