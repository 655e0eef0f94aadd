# The 32-bit x86 build on an x86-64 Debian machine with the i386 multiarch packages: g++ with -m32,
# the i386 libraries, and the tests run through qemu's user-mode emulator, since these machines'
# kernels need not run 32-bit programs themselves.
# 1. SSE2 arithmetic, not x87: float results are bit-identical to the 64-bit build's, and the SSE
#    intrinsics of the fractal kernel, the terrain and the visibility code compile.
# 2. 64-bit file offsets and times: without them readdir fails with EOVERFLOW on file systems that
#    hand out 64-bit directory cookies, and files end at 2 GiB.
# 3. Only the i386 libraries are found: the 64-bit ones would link to nothing.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
find_program(QV_QEMU_I386 qemu-i386 REQUIRED)
# ctest starts each suite through it; programs that start other programs need the emulator
# registered in binfmt_misc (scripts/test.sh does that for its x86 stage).
set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_QEMU_I386})
