// The context lock: a thread's own context, the borrowed reference context, and their faults.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <string>
#include <thread>
#include <vector>

#include "include/engine/renderer/buffer.h"
#include "include/engine/renderer/context.h"
#include "include/engine/renderer/gl_object.h"
#include "include/engine/renderer/texture.h"
#include "support/gl/call_log.h"
#include "support/gl/egl_context.h"

namespace {

using Engine::GL::ContextLock;
using Engine::GL::Texture;
using Engine::OpenGL::contextBindings;
using GLTest::CallLog;
using GLTest::Entry;

/// Runs body on a thread of its own (which starts without a current context) and waits.
template <class F> void OnOtherThread(F body)
{
    // The join makes it fine for body to capture the caller's locals by reference. An exception
    // that leaves body would end the whole program, so the tests catch what they expect inside it.
    std::thread t(body);
    t.join();
}

// contextBindings() is shared state. Tests that need a reference context append it themselves, and
// those expecting a fault for want of one rely on the list being empty when they start.
class ContextLockTest : public GLTest::Fixture {};

TEST_F(ContextLockTest, ACurrentContextIsUsedAsItIs)
{
    // Registered although the lock should not need it: a lock that borrowed by mistake would then
    // find a context to bind and be caught by the count below.
    contextBindings().Append(context->Binding());
    CallLog log;
    {
        ContextLock lock;
        EXPECT_FALSE(lock.Borrowed());
    }
    // Read after the inner scope has closed, so it covers the lock's destructor as well as its
    // constructor.
    EXPECT_EQ(log[Entry::MakeCurrent], 0);
    EXPECT_EQ(eglGetCurrentContext(), context->Handle());
}

TEST_F(ContextLockTest, NoContextAnywhereThrowsBeforeAnyGLCall)
{
    OnOtherThread([] {
        Texture texture;
        std::vector<std::uint8_t> pixels(4 * 4 * 3, 9);
        int layout = 0, filter = 0;
        CallLog log;
        try {
            texture.loadPixels<3>(pixels.data(), 4, 4, layout, 0.0f, filter);
            ADD_FAILURE() << "no exception";
        } catch (const Except::Renderer::GeneralFault& e) {
            EXPECT_STREQ(e.what(), "Cannot bind OpenGL context: none created");
        }
        // The upload must take its lock before the first OpenGL call, since nothing is current
        // here for such a call to act on.
        EXPECT_EQ(log.GLCalls(), 0);
        EXPECT_EQ(texture.layout, 0); // stored before the lock is taken
        EXPECT_THROW(ContextLock(), Except::Renderer::GeneralFault);
    });
}

TEST_F(ContextLockTest, ARegisteredContextIsBorrowedForOneUploadAndGivenBack)
{
    contextBindings().Append(context->Binding());
    GLTest::Context::MakeNoneCurrent(); // a context is current on one thread at a time
    const std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    GLuint name = 0;
    OnOtherThread([&] {
        Texture texture;
        int layout = 0, filter = 0;
        CallLog log;
        texture.loadPixels<3>(pixels.data(), 2, 2, layout, 0.0f, filter);
        EXPECT_EQ(log[Entry::MakeCurrent], 2); // bound, then unbound
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
        // Reset forgets the handle without deleting the texture, so the name has to be read first.
        // Otherwise the destructor would delete the texture at the end of this body and leave
        // nothing to check.
        name = texture.Handle();
        // Handed over without release: the test context deletes it with itself.
        texture.Reset();
    });
    context->MakeCurrent();
    ASSERT_TRUE(glIsTexture(name));
    glBindTexture(GL_TEXTURE_2D, name);
    std::vector<std::uint8_t> read(12);
    // A row is 2 * 3 = 6 bytes. With the default alignment of 4, the second row would start at
    // byte 8 and end at 14, past the 12 bytes of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, read.data());
    EXPECT_EQ(read, pixels);
    glDeleteTextures(1, &name);
}

TEST_F(ContextLockTest, ReleaseOnAnotherThreadBorrowsTheReferenceContext)
{
    contextBindings().Append(context->Binding());
    // Held by pointer so that the destructor can be run on another thread at a chosen moment.
    auto texture = std::make_unique<Texture>();
    int layout = 0, filter = 0;
    std::vector<std::uint8_t> pixels(8 * 8 * 3, 200);
    texture->loadPixels<3>(pixels.data(), 8, 8, layout, 0.0f, filter);
    const GLuint name = texture->Handle();
    // The context must be released here first; while it is current on this thread, the other one
    // cannot borrow it.
    GLTest::Context::MakeNoneCurrent();
    OnOtherThread([&] {
        CallLog log;
        texture.reset();
        EXPECT_EQ(log[Entry::DeleteTextures], 1);
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    });
    context->MakeCurrent();
    // The name is only meaningful to the driver with the context current, hence the MakeCurrent
    // before it.
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(ContextLockTest, ADestructorWithoutAContextGivesTheHandleUpAndCountsIt)
{
    auto texture = std::make_unique<Texture>();
    int layout = 0, filter = 0;
    std::vector<std::uint8_t> pixels(4 * 4 * 3, 5);
    texture->loadPixels<3>(pixels.data(), 4, 4, layout, 0.0f, filter);
    ASSERT_NE(texture->Handle(), 0u);
    // The count carries on across tests, so only the difference is compared.
    const std::uint64_t before = Engine::GL::AbandonedHandleCount();
    // The context stays current on the main thread and is not registered, so this thread has
    // neither one of its own nor one to borrow.
    OnOtherThread([&] {
        CallLog log;
        texture.reset(); // no current, no registered context: must not throw
        EXPECT_EQ(log.GLCalls(), 0);
    });
    EXPECT_EQ(Engine::GL::AbandonedHandleCount(), before + 1);
    // An explicit release does throw; the texture keeps its handle then.
    Texture kept;
    kept.loadPixels<3>(pixels.data(), 4, 4, layout, 0.0f, filter);
    // Unlike the destructor, Release reports the fault. Because the handle survives, the texture
    // can still be deleted properly when kept goes out of scope on the main thread, where the
    // context is current.
    OnOtherThread([&] { EXPECT_THROW(kept.Release(), Except::Renderer::GeneralFault); });
    EXPECT_NE(kept.Handle(), 0u);
}

TEST_F(ContextLockTest, ObjectsWithoutAHandleAreReleasedWithoutAnyCall)
{
    OnOtherThread([] {
        CallLog log;
        {
            // The inner scope ends before the log is read, so the two destructors are covered
            // along with the explicit releases.
            Texture texture;
            Engine::GL::GeometryBuffer<float> buffer;
            texture.Release();
            buffer.Release();
        }
        EXPECT_EQ(log.AllCalls(), 0);
    });
}

using ContextLockDeathTest = ContextLockTest;

TEST_F(ContextLockDeathTest, RefusedBindingIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Copies a working binding and spoils only the context handle, so that display and surface are
    // valid and it is the context that eglMakeCurrent refuses.
    Engine::OpenGL::GLBinding bogus = context->Binding();
    bogus.gl_context = reinterpret_cast<EGLContext>(0x10);
    contextBindings().Append(bogus);
    // The lock has to be taken on another thread: here the fixture's context is current and would
    // be used without any binding.
    EXPECT_DEATH(OnOtherThread([] { ContextLock lock; }),
                 "\\[eglMakeCurrent\\(current.display,current.surface,current.surface,current.gl_context\\)\\] "
                 "evaluates to false");
}

TEST_F(ContextLockDeathTest, UnbindingWithoutAReferenceContextIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    contextBindings().Append(context->Binding());
    GLTest::Context::MakeNoneCurrent();
    EXPECT_DEATH(OnOtherThread([] {
                     ContextLock lock;
                     // Emptying the list while the lock is held means its destructor, run at the
                     // end of this body, finds no reference context to unbind. Entries must
                     // therefore stay registered for as long as a borrowed lock lives.
                     contextBindings().Clear();
                 }),
                 "Cannot unbind OpenGL context: no reference context");
    // Only the child process dies; this one goes on and needs its context back, since it was
    // released above.
    context->MakeCurrent();
}

} // namespace
