// Cost of a segment's texture, its vertex array and a refinement through the background thread,
// each at two sizes of the test body's maps:
//   BM_FillTexels      the CPU part of buildTexture; texels/s; "vs_normals" is its time over the
//                      kernel's normal pass on the same field, measured in the same run
//   BM_UploadTexture   the upload part (mipmaps from GLU); "vs_plain" is its time over an upload
//                      of the same texels without mipmaps
//   BM_UpdateVBO       updateVBO of a grandchild (two rings); "vs_copy" is its time over copying
//                      the same number of floats
//   BM_ThreadRefine    the test body's 20 roots refined through the thread; segments/s;
//                      "vs_caller" is its time over the same steps run on the calling thread
// The GL benchmarks open the surfaceless EGL display and skip where there is none.
#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "include/engine/renderer/context.h"
#include "include/fractal/surface/background.h"
#include "include/fractal/surface/kernel.h"
#include "include/fractal/surface/texture.h"
#include "include/fractal/surface/vertex_buffer.h"
#include "tests/support/fractal/planet_body.h"

namespace {

namespace Sub = Fractal::BackgroundSubDiv;

/// A desktop GL context on the surfaceless display, current on the calling thread.
struct Headless {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;

    Headless()
    {
        const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!ext || !std::strstr(ext, "EGL_MESA_platform_surfaceless") || !getDisplay)
            return;
        EGLDisplay d = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
            return;
        EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
        if (c == EGL_NO_CONTEXT)
            return;
        display = d;
        context = c;
        MakeCurrent();
    }

    bool Ready() const { return context != EGL_NO_CONTEXT; }
    void MakeCurrent() const { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context); }
    void Release() const { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
    Engine::OpenGL::GLBinding Binding() const { return {display, EGL_NO_SURFACE, context}; }
};

Headless& GL()
{
    static Headless* gl = new Headless; // lives until the process ends, like its driver
    return *gl;
}

/// The test body with root 0 refined twice along c0, the grandchild built.
template <unsigned E, unsigned R> struct Scene {
    FractalTest::BasicPlanetBody<E, R> planet;
    Fractal::SurfaceSegment* child = nullptr;
    Fractal::SurfaceSegment* grandchild = nullptr;

    Scene()
    {
        Fractal::SurfaceSegment& root = *planet.roots[0];
        planet.MarkMerged(root);
        root.createChildren();
        child = root.c0;
        child->build();
        planet.MarkMerged(*child);
        child->createChildren();
        grandchild = child->c0;
        grandchild->build();
    }
};

template <unsigned E, unsigned R> Scene<E, R>& TheScene()
{
    static Scene<E, R> scene;
    return scene;
}

template <unsigned E, unsigned R> void BM_FillTexels(benchmark::State& state)
{
    Scene<E, R>& s = TheScene<E, R>();
    const auto& params = s.planet.body.params;
    const auto& map = s.planet.full.map;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        Fractal::Kernel::computeNormals(*s.grandchild, map);
    const double normals = Bench::Seconds(start) / 20;
    const auto timed = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(Fractal::Kernel::fillTexels(*s.grandchild, params, map));
    const double per = Bench::Seconds(timed) / static_cast<double>(state.iterations());
    const double T = Fractal::Kernel::TextureSide(params);
    state.counters["texels"] = benchmark::Counter(T * T * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["vs_normals"] = per / normals;
}

template <unsigned E, unsigned R> void BM_UploadTexture(benchmark::State& state)
{
    if (!GL().Ready()) {
        state.SkipWithError("no surfaceless EGL display");
        return;
    }
    Scene<E, R>& s = TheScene<E, R>();
    const auto& params = s.planet.body.params;
    const std::uint8_t* pixels = Fractal::Kernel::fillTexels(*s.grandchild, params, s.planet.full.map);
    const unsigned T = Fractal::Kernel::TextureSide(params);
    Engine::GL::Texture plain;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        int layout = 1, filter = 1;
        plain.loadPixels<3>(pixels, T, T, layout, 0.0f, filter);
    }
    const double baseline = Bench::Seconds(start) / 20;
    Engine::GL::Texture texture;
    const auto timed = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int layout = 1, filter = 3;
        texture.loadPixels<3>(pixels, T, T, layout, 0.0f, filter);
    }
    const double per = Bench::Seconds(timed) / static_cast<double>(state.iterations());
    state.counters["texels"] = benchmark::Counter(double(T) * T * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["vs_plain"] = per / baseline;
}

template <unsigned E, unsigned R> void BM_UpdateVBO(benchmark::State& state)
{
    Scene<E, R>& s = TheScene<E, R>();
    const auto& b = s.planet.body;
    const std::uint64_t floats =
        Fractal::Kernel::updateVBO(*s.grandchild, b.params, *b.map, *b.reduced_map, b.vbo_vertex_indices);
    std::vector<float> from(floats, 1.0f), to(floats);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        std::memcpy(to.data(), from.data(), floats * sizeof(float));
        benchmark::DoNotOptimize(to.data());
    }
    const double copy = Bench::Seconds(start) / 200;
    const auto timed = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Fractal::Kernel::updateVBO(*s.grandchild, b.params, *b.map, *b.reduced_map, b.vbo_vertex_indices));
    const double per = Bench::Seconds(timed) / static_cast<double>(state.iterations());
    state.counters["floats"] = static_cast<double>(floats);
    state.counters["vs_copy"] = per / copy;
}

/// A fresh body with its roots merged and queued.
template <unsigned E> std::unique_ptr<FractalTest::BasicPlanetBody<E>> QueuedBody()
{
    auto t = std::make_unique<FractalTest::BasicPlanetBody<E>>(4);
    for (auto& root : t->roots)
        Fractal::Kernel::mergeEdges(*root, t->body.params, t->full.map);
    for (auto& root : t->roots)
        Sub::work_list().Append(root.get());
    return t;
}

template <unsigned E> void BM_ThreadRefine(benchmark::State& state)
{
    Headless& gl = GL();
    if (!gl.Ready()) {
        state.SkipWithError("no surfaceless EGL display");
        return;
    }
    gl.MakeCurrent();
    Sub::active.store(true);
    // Baseline: the same steps on this thread.
    double caller = 0;
    {
        auto t = QueuedBody<E>();
        const auto start = std::chrono::steady_clock::now();
        while (Fractal::Body::processStep()) {
        }
        caller = Bench::Seconds(start);
    }
    const Engine::OpenGL::GLBinding binding = gl.Binding();
    Sub::SetContext(&binding);
    double spent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gl.MakeCurrent();
        auto t = QueuedBody<E>();
        gl.Release();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        Sub::Request(1);
        Sub::AwaitCompletion();
        spent += Bench::Seconds(start);
        state.PauseTiming();
        gl.MakeCurrent();
        t.reset();
        state.ResumeTiming();
    }
    Sub::Stop();
    Sub::SetContext(nullptr);
    Sub::active.store(false);
    state.counters["segments"] = benchmark::Counter(20.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["vs_caller"] = spent / static_cast<double>(state.iterations()) / caller;
}

BENCHMARK_TEMPLATE(BM_FillTexels, 5, 3)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FillTexels, 7, 5)->UseRealTime();
BENCHMARK_TEMPLATE(BM_UploadTexture, 5, 3)->UseRealTime();
BENCHMARK_TEMPLATE(BM_UploadTexture, 7, 5)->UseRealTime();
BENCHMARK_TEMPLATE(BM_UpdateVBO, 5, 3)->UseRealTime();
BENCHMARK_TEMPLATE(BM_UpdateVBO, 7, 5)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ThreadRefine, 5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ThreadRefine, 7)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
