// background.cpp - the refinement steps and the thread that runs them between two pipes.
#include "include/fractal/surface/background.h"

#include <memory>

#include "include/engine/renderer/entry_points.h"
#include "include/except/assert.h"
#include "include/except/exception.h"
#include "include/fractal/surface/kernel.h"
#include "include/fractal/surface/texture.h"
#include "include/fractal/surface/vertex_buffer.h"
#include "include/general/blocking_pipe.h"
#include "include/general/system.h"
#include "include/general/thread.h"
#include "include/timer/timer.h"

namespace Fractal {

namespace BackgroundSubDiv {

SurfaceSegment* production = nullptr;
std::uint32_t phase = 0;
std::atomic<bool> active{false};
std::uint32_t segment_limit = 0;
bool texture_refresh = false;
UpdateCallback update_callback = nullptr;

WorkList& work_list()
{
    static WorkList list;
    return list;
}

namespace {

void Account(std::uint64_t start)
{
    TimeBudget().ticks.fetch_add(::Timer::GetTicks() - start);
    TimeBudget().operations.fetch_add(1);
}

/// The thread's main object.
class Process : public System::ThreadMainObject {
public:
    void ThreadMain() override;
};

/// The thread, its pipes and the named context; built on the first use, after main has begun.
struct Runner {
    Process process;
    System::Thread thread;
    std::unique_ptr<System::BlockingPipe> request_pipe;
    std::unique_ptr<System::BlockingPipe> completion_pipe;
    std::atomic<bool> stopping{false}; ///< the subsystem's own stop flag
    bool contextNamed = false;
    Engine::OpenGL::GLBinding context;

    ~Runner() { Halt(); }

    /// Stop (header): the cooperative stop and the join.
    void Halt()
    {
        if (!thread.IsAttached())
            return;
        active.store(false);
        stopping.store(true);
        request_pipe->WriteToken(0);
        thread.awaitCompletion();
        thread.terminate(); // collects a thread that had already ended
        // Fresh pipes for the next start: no token of this run is left in them.
        request_pipe.reset();
        completion_pipe.reset();
        stopping.store(false);
    }
};

Runner& TheRunner()
{
    static Runner runner;
    return runner;
}

/// Makes the named context current when the thread has none; true when it did.
bool BorrowContext(const Runner& r)
{
    if (!r.contextNamed || Engine::GL::Calls().GetCurrentContext() != EGL_NO_CONTEXT)
        return false;
    r.context.setCurrentContext();
    return true;
}

void GiveContextBack(const Runner& r)
{
    Engine::GL::Calls().MakeCurrent(r.context.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void Process::ThreadMain()
{
    Runner& r = TheRunner();
    while (!System::shuttingDown.load() && !r.stopping.load()) {
        std::uint32_t token = 0;
        if (!r.request_pipe->ReadToken(&token))
            return;
        if (active.load()) {
            const bool borrowed = BorrowContext(r);
            try {
                while (active.load() && Body::processStep()) {
                }
            } catch (const Except::Exception&) {
                // A fault of the GL wrapper (an upload the driver refused): the run ends here as
                // if active had been cleared, and the owner still gets its completion. The step
                // did not advance the phase, so the next run tries it again.
                active.store(false);
            }
            if (borrowed)
                GiveContextBack(r);
        }
        if (!r.completion_pipe->WriteToken(token))
            return;
    }
}

} // namespace

void SetContext(const Engine::OpenGL::GLBinding* binding)
{
    Runner& r = TheRunner();
    r.contextNamed = binding != nullptr;
    r.context = binding ? *binding : Engine::OpenGL::GLBinding{};
}

void Request(std::uint32_t token)
{
    Runner& r = TheRunner();
    if (!r.thread.IsAttached()) {
        r.request_pipe = std::make_unique<System::BlockingPipe>();
        r.completion_pipe = std::make_unique<System::BlockingPipe>();
        r.stopping.store(false);
        r.thread.Start(&r.process);
    }
    r.request_pipe->WriteToken(token);
}

std::uint32_t AwaitCompletion()
{
    Runner& r = TheRunner();
    std::uint32_t token = 0;
    if (r.completion_pipe)
        r.completion_pipe->ReadToken(&token, false);
    return token;
}

void Stop()
{
    TheRunner().Halt();
}

bool IsRunning()
{
    return TheRunner().thread.IsAttached();
}

void Forget(const SurfaceSegment* segment)
{
    if (production == segment)
        production = nullptr;
}

void UpdateSegment(SurfaceSegment& s)
{
    if (!(s.flags & (TSurfaceSegment::VBODirty | TSurfaceSegment::TextureDirty)))
        return;
    if (!(s.flags & TBaseSurfaceSegment::HasData))
        s.build();
    const bool vertices = (s.flags & TSurfaceSegment::VBODirty) != 0;
    if (!vertices) {
        if (!texture_refresh)
            return;
        if (--s.texture_countdown > 0)
            return;
    }
    s.texture_countdown = 50;
    texture_refresh = false;
    const Body& body = *s.super;
    const std::uint64_t start = ::Timer::GetTicks();
    Kernel::buildTexture(s, body.params, *body.map);
    s.flags &= ~TSurfaceSegment::TextureDirty;
    if (vertices) {
        Kernel::updateVBO(s, body.params, *body.map, *body.reduced_map, body.vbo_vertex_indices);
        s.flags &= ~TSurfaceSegment::VBODirty;
        Account(start);
        if (update_callback)
            update_callback(&s);
    } else {
        Account(start);
    }
}

} // namespace BackgroundSubDiv

bool Body::processStep()
{
    using namespace BackgroundSubDiv;
    if (production) {
        QV_ASSERT_NOT_NULL(production->c0);
        QV_ASSERT_NOT_NULL(production->c1);
        QV_ASSERT_NOT_NULL(production->c2);
        QV_ASSERT_NOT_NULL(production->c3);
    } else {
        phase = 0;
    }
    QV_DETAIL_CHECK(Engine::GL::Calls().GetCurrentContext() != EGL_NO_CONTEXT,
                    ::Except::Detail::ReportText(QV_HERE, "[eglGetCurrentContext() != 0] evaluates to false"));
    if (phase == 0) {
        WorkList& list = work_list();
        if (list.IsEmpty())
            return false;
        if (segment_limit != 0 && SurfaceSegment::LiveCount() + 4 > static_cast<std::int64_t>(segment_limit)) {
            list.Clear();
            return false;
        }
        production = list.Last();
        list.Erase(list.Count() - 1);
        if (production->flags & TSurfaceSegment::HasChildren) {
            production = nullptr;
            return list.IsNotEmpty();
        }
        production->createChildren();
    } else if (phase <= 4) {
        production->Child(static_cast<int>(phase - 1))->build();
    } else if (phase <= 8) {
        const Body& body = *production->super;
        const std::uint64_t start = ::Timer::GetTicks();
        if (Kernel::mergeEdges(*production->Child(static_cast<int>(phase - 5)), body.params, *body.map) >= 1)
            Account(start);
    } else {
        UpdateSegment(*production->Child(static_cast<int>(phase - 9)));
        if (phase == 12)
            production->flags |= TSurfaceSegment::HasChildren;
    }
    phase = phase == 12 ? 0 : phase + 1;
    return true;
}

} // namespace Fractal
