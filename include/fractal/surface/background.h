// background.h - the background thread that refines the fractal surface one small step at a time.
//
// One refinement of a segment S is 13 steps (Body::processStep, `phase` 0 to 12):
//   0        pop S from the work list (a stack) into `production` and create its four children
//   1 .. 4   build c0 .. c3
//   5 .. 8   merge the edges of c0 .. c3
//   9 .. 12  update c0 .. c3 (texture, vertex array, update_callback); after c3 S gets HasChildren
// The owner drives it through two pipes carrying 4-byte tokens:
//   1. while the thread is idle (before the first request, or after reading a completion) it may
//      touch the work list, the flags below and any segment;
//   2. Request writes a token: the thread starts with the first request (never before main, and
//      nothing in the programs makes one), makes the owner's named context current when it has
//      none, runs steps while `active` is set and processStep returns true, gives the context
//      back and writes the same token to the completion pipe;
//   3. AwaitCompletion reads it: the thread is idle again.
// Thread states [function]: not started -> waiting on the request pipe [Request] -> working ->
// writing the completion -> waiting ... -> ended [Stop]. Stop is cooperative: `active` cleared,
// the subsystem's stop flag set, a token written, the thread joined; tested with
// System::shuttingDown before each wait, so a process going down ends the thread the same way.
// Stop leaves the thread restartable by the next Request; the process's exit stops it too.
//
// Invariants:
//   1. Clearing `active` (at any time, from any thread or from update_callback) ends the run after
//      the current step; the next request resumes at the same phase with the same production.
//   2. A phase-0 step that would take the live segments past a non-zero segment_limit drops the
//      whole work list and ends the run.
//   3. Every step asserts that the calling thread has a current GL context.
//   4. A step that throws (the GL wrapper's faults) ends the run with `active` cleared and the
//      phase where it was; the completion is written all the same.
#pragma once

#include <atomic>
#include <cstdint>

#include "include/container/buffer.h"
#include "include/container/strategy.h"
#include "include/engine/renderer/context.h"
#include "include/fractal/surface/segment.h"

namespace Fractal::BackgroundSubDiv {

/// Called on the background thread with each segment whose texture and vertex array were rebuilt.
using UpdateCallback = void (*)(SurfaceSegment* segment);

/// Segments to refine; the last pushed is taken first. Holds pointers only.
using WorkList = ::Container::Buffer<SurfaceSegment*, 128, Strategy::Primitive>;

/// The work list (room for 128 at start).
WorkList& work_list();

extern SurfaceSegment* production;  ///< the segment being refined now, or none
extern std::uint32_t phase;         ///< the step of the current refinement, 0 to 12
extern std::atomic<bool> active;    ///< the thread works only while set (invariant 1)
extern std::uint32_t segment_limit; ///< live segments allowed, 0 for no limit (invariant 2)
extern bool texture_refresh;        ///< lets one texture-only update through (UpdateSegment)
extern UpdateCallback update_callback; ///< none at start

/// Names the context the thread makes current when it wakes without one (null: none named).
/// The binding is copied; set it while the thread is idle.
void SetContext(const Engine::OpenGL::GLBinding* binding);

/// Starts the thread if it is not running, then writes token to the request pipe.
void Request(std::uint32_t token = 0);
/// Blocks until the thread answers a request; returns the token it answered with.
std::uint32_t AwaitCompletion();
/// Stops and joins the thread (cooperatively, see above); nothing when it is not running.
void Stop();
/// A thread is attached (started and not yet joined by Stop).
bool IsRunning();

/// The update of one segment (phases 9 to 12): nothing unless VBODirty or TextureDirty; a
/// texture-only update waits for texture_refresh and 50 of its own update steps; otherwise the
/// texture and, when VBODirty, the vertex array are rebuilt and update_callback told.
void UpdateSegment(SurfaceSegment& segment);

/// Called by the segment destructor: production is cleared when it is that segment.
void Forget(const SurfaceSegment* segment);

} // namespace Fractal::BackgroundSubDiv
