// Buffer upload: refused while the buffer entry points are empty, done once they are loaded.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include "include/engine/renderer/buffer.h"
#include "include/engine/renderer/entry_points.h"
#include "support/gl/call_log.h"
#include "support/gl/egl_context.h"

namespace {

using Engine::GL::GeometryBuffer;
using Engine::GL::Optional;

TEST(GeometryBufferUpload, EmptyEntryPointsRefuseWithoutAnyCallOrContext)
{
    // Optional() is one table shared by all tests in the program, so this also fails if an earlier
    // test left its entry points loaded.
    ASSERT_EQ(Optional().glBindBuffer, nullptr); // nothing in the programs loads them
    GLTest::CallLog log;
    GeometryBuffer<float> buffer;
    const float vertices[] = {1, 2, 3};
    // With the whole table empty the upload just returns false and leaves the object unchanged.
    // That differs from a table where only glGenBuffers is missing, which ends the program, as the
    // death test below shows.
    EXPECT_FALSE(buffer.loadData(vertices, sizeof vertices, 0x8892));
    EXPECT_EQ(buffer.Handle(), 0u);
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_EQ(log.AllCalls(), 0);
}

/// Loads the buffer entry points from the driver for one test, and empties them again.
class LoadedBufferEntryPoints : public GLTest::Fixture {
protected:
    void SetUp() override
    {
        GLTest::Fixture::SetUp();
        // A skip or fatal failure inside the base SetUp only returns from that function. Without
        // this check the code would go on to ask for entry points with no context set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        Engine::GL::OptionalEntryPoints& p = Optional();
        p.glGenBuffers = reinterpret_cast<PFNGLGENBUFFERSPROC>(eglGetProcAddress("glGenBuffers"));
        p.glBindBuffer = reinterpret_cast<PFNGLBINDBUFFERPROC>(eglGetProcAddress("glBindBuffer"));
        p.glBufferData = reinterpret_cast<PFNGLBUFFERDATAPROC>(eglGetProcAddress("glBufferData"));
        p.glDeleteBuffers = reinterpret_cast<PFNGLDELETEBUFFERSPROC>(eglGetProcAddress("glDeleteBuffers"));
        // A fatal failure here keeps the test body from running, so the tests can call the four
        // pointers without checking them.
        ASSERT_TRUE(p.glGenBuffers && p.glBindBuffer && p.glBufferData && p.glDeleteBuffers);
    }
    void TearDown() override
    {
        // Googletest runs TearDown even when SetUp failed or skipped, so a half-filled table is
        // emptied too. Assigning a fresh struct also drops pointers that a test replaced.
        Optional() = Engine::GL::OptionalEntryPoints{};
        GLTest::Fixture::TearDown();
    }
};

TEST_F(LoadedBufferEntryPoints, UploadCreatesTheHandleOnceAndRecordsTheSize)
{
    // These two only read back for the test, so they stay local and are not put into the shared
    // table.
    auto getParameter = reinterpret_cast<PFNGLGETBUFFERPARAMETERIVPROC>(eglGetProcAddress("glGetBufferParameteriv"));
    auto getSubData = reinterpret_cast<PFNGLGETBUFFERSUBDATAPROC>(eglGetProcAddress("glGetBufferSubData"));
    ASSERT_TRUE(getParameter && getSubData);
    GeometryBuffer<float> buffer;
    const std::vector<float> vertices = {0.5f, -1.0f, 2.0f, 8.0f, 3.25f, 0.0f};
    // The size is in bytes, here 6 * 4 = 24, and not a number of elements.
    ASSERT_TRUE(buffer.loadData(vertices.data(), vertices.size() * sizeof(float), GL_ARRAY_BUFFER));
    const GLuint name = buffer.Handle();
    EXPECT_NE(name, 0u);
    EXPECT_EQ(buffer.size, vertices.size() * sizeof(float));
    // Starts at -1 so that a query that writes nothing cannot pass for "no buffer bound".
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0); // unbound after the upload

    // A second, smaller upload must reuse the name and replace the storage: 24 bytes become 8,
    // both in the object and in the driver.
    ASSERT_TRUE(buffer.loadData(vertices.data(), 2 * sizeof(float), GL_ARRAY_BUFFER));
    EXPECT_EQ(buffer.Handle(), name);
    EXPECT_EQ(buffer.size, 2 * sizeof(float));
    // loadData leaves the target unbound, so the test has to bind the buffer itself before asking
    // the driver about it.
    Optional().glBindBuffer(GL_ARRAY_BUFFER, name);
    GLint stored = 0;
    getParameter(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &stored);
    EXPECT_EQ(stored, GLint(2 * sizeof(float)));
    float read[2] = {};
    getSubData(GL_ARRAY_BUFFER, 0, sizeof read, read);
    EXPECT_EQ(read[0], 0.5f);
    EXPECT_EQ(read[1], -1.0f);
    Optional().glBindBuffer(GL_ARRAY_BUFFER, 0);

    buffer.Release();
    EXPECT_EQ(buffer.Handle(), 0u);
    EXPECT_EQ(buffer.size, 0u);
    auto isBuffer = reinterpret_cast<PFNGLISBUFFERPROC>(eglGetProcAddress("glIsBuffer"));
    // The name was saved before Release, which sets the handle to 0. Asking the driver shows that
    // the buffer was deleted and not merely forgotten.
    EXPECT_FALSE(isBuffer(name));
}

TEST_F(LoadedBufferEntryPoints, AGLErrorMakesTheUploadFail)
{
    GeometryBuffer<float> buffer;
    const float vertices[] = {1, 2};
    EXPECT_FALSE(buffer.loadData(vertices, sizeof vertices, 0x1234)); // no such target
    // loadData has already fetched the error it caused, so it cannot surface in a later, unrelated
    // glGetError check.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Has the signature of glGenBuffers but hands out 0, which OpenGL never uses as the name of a
// buffer object. It fills only the first entry, enough for a request of one name.
void NoBufferName(GLsizei, GLuint* names)
{
    names[0] = 0;
}

using LoadedBufferEntryPointsDeathTest = LoadedBufferEntryPoints;

TEST_F(LoadedBufferEntryPointsDeathTest, MissingGenBuffersOrNoNameIsFatal)
{
    // In this style the child process starts the test program anew and runs this test again up to
    // the dying statement, so SetUp and the pointer changes below happen there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const float vertices[] = {1, 2};
    Optional().glGenBuffers = nullptr;
    EXPECT_DEATH(GeometryBuffer<float>().loadData(vertices, sizeof vertices, GL_ARRAY_BUFFER),
                 "\\[glGenBuffers\\] evaluates to NULL");
    // The replaced pointer needs no restoring, because TearDown empties the whole table.
    Optional().glGenBuffers = NoBufferName;
    EXPECT_DEATH(GeometryBuffer<float>().loadData(vertices, sizeof vertices, GL_ARRAY_BUFFER),
                 "\\[handle != 0\\] evaluates to false");
}

} // namespace
