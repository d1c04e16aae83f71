# SPDX-License-Identifier: MIT
# Configures Corvella as macOS builds it, on Linux, so that every C++ file the Mac build compiles
# can be compiled here (tools/macos-compile-check.sh). The compiler is Zig's clang, which carries
# Darwin's C headers and a libc++; Qt's headers and build tools are this machine's own Qt 6.
# Nothing is linked: the Mac libraries Qt and the .mm files need are not here.
#
#   cmake -S . -B build/h-zig -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/MacCrossCompile.cmake \
#       -DCORVELLA_ZIG=/path/to/zig
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)

set(CORVELLA_ZIG "" CACHE FILEPATH "The zig executable that compiles for macOS")
if(NOT CORVELLA_ZIG)
    message(FATAL_ERROR "CORVELLA_ZIG must name the zig executable")
endif()
# The checks CMake compiles in a project of their own read this file again: hand them the same zig.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVELLA_ZIG)

# The top CMakeLists.txt sets the architecture and the oldest macOS before project() reads this
# file; Zig takes both in its target (it ignores -arch and -mmacosx-version-min, which CMake adds
# as well). Checks compile for the same target: CMake hands both values on to them.
if(NOT CMAKE_OSX_ARCHITECTURES STREQUAL "arm64" AND NOT CMAKE_OSX_ARCHITECTURES STREQUAL "x86_64")
    message(FATAL_ERROR "One architecture, arm64 or x86_64, is built at a time, not '${CMAKE_OSX_ARCHITECTURES}'")
endif()
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET)
    message(FATAL_ERROR "CMAKE_OSX_DEPLOYMENT_TARGET must name the oldest macOS, e.g. 13.0")
endif()
string(REPLACE "arm64" "aarch64" zig_arch "${CMAKE_OSX_ARCHITECTURES}")
set(zig_target "${zig_arch}-macos.${CMAKE_OSX_DEPLOYMENT_TARGET}")
# No SDK: Zig brings its own Darwin headers.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)

# CMake hands Zig its target itself (--target=), and identifies the compiler by compiling alone
# when it knows the target: linking anything for macOS would first build Zig's libc++, minutes.
set(CMAKE_C_COMPILER_TARGET ${zig_target})
set(CMAKE_CXX_COMPILER_TARGET ${zig_target})
set(CMAKE_OBJCXX_COMPILER_TARGET ${zig_target})
# -g0 and -fno-sanitize=all: Zig's clang otherwise adds debug information and its trapping
# undefined-behaviour checks, which only slow a compile that is never run. -U_DEBUG: Apple's
# compiler does not define it either. Apple's libc++ marks what the system's own copy lacks at the
# oldest macOS (std::to_chars of doubles before 13.3, for one); Zig turns those marks off because
# it links a libc++ of its own, so they are turned back on.
set(zig_flags -g0 -fno-sanitize=all -U_DEBUG -U_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS)
# Zig's copy of Darwin's headers leaves out a few that the SDK has: <pthread/spawn.h> (a child's
# quality-of-service class) and <sys/xattr.h> (extended attributes, whose calls take a position
# and options on macOS). The SDK's declarations stand in for them, looked at only after Zig's own
# headers, so that a file including them compiles here as on a Mac. The OpenGL framework's headers,
# which Qt's scene graph texture header reaches through <QtGui/qopengl.h>, stand in with the GL
# types alone: nothing of ours calls OpenGL.
set(darwin_extra "${CMAKE_BINARY_DIR}/darwin-extra")
file(CONFIGURE OUTPUT "${darwin_extra}/pthread/spawn.h" CONTENT [=[
#pragma once
#include <pthread/qos.h>
#include <spawn.h>
__BEGIN_DECLS
__API_AVAILABLE(macos(10.10))
int posix_spawnattr_set_qos_class_np(posix_spawnattr_t *__restrict __attr, qos_class_t __qos_class);
__API_AVAILABLE(macos(10.10))
int posix_spawnattr_get_qos_class_np(const posix_spawnattr_t *__restrict __attr,
    qos_class_t *__restrict __qos_class);
__END_DECLS
]=] @ONLY)
file(CONFIGURE OUTPUT "${darwin_extra}/OpenGL/gl.h" CONTENT [=[
#pragma once
#include <stddef.h>
typedef unsigned int GLenum;
typedef unsigned char GLboolean;
typedef unsigned int GLbitfield;
typedef void GLvoid;
typedef signed char GLbyte;
typedef short GLshort;
typedef int GLint;
typedef unsigned char GLubyte;
typedef unsigned short GLushort;
typedef unsigned int GLuint;
typedef int GLsizei;
typedef float GLfloat;
typedef float GLclampf;
typedef double GLdouble;
typedef double GLclampd;
typedef char GLchar;
typedef ptrdiff_t GLintptr;
typedef ptrdiff_t GLsizeiptr;
]=] @ONLY)
file(CONFIGURE OUTPUT "${darwin_extra}/OpenGL/gl3.h" CONTENT [=[
#pragma once
#include <OpenGL/gl.h>
]=] @ONLY)
file(CONFIGURE OUTPUT "${darwin_extra}/OpenGL/glext.h" CONTENT [=[
#pragma once
#include <OpenGL/gl.h>
]=] @ONLY)
file(CONFIGURE OUTPUT "${darwin_extra}/sys/xattr.h" CONTENT [=[
#pragma once
#include <sys/types.h>
#define XATTR_NOFOLLOW 0x0001
#define XATTR_CREATE 0x0002
#define XATTR_REPLACE 0x0004
#define XATTR_NOSECURITY 0x0008
#define XATTR_NODEFAULT 0x0010
#define XATTR_SHOWCOMPRESSION 0x0020
#define XATTR_MAXNAMELEN 127
#define XATTR_FINDERINFO_NAME "com.apple.FinderInfo"
#define XATTR_RESOURCEFORK_NAME "com.apple.ResourceFork"
__BEGIN_DECLS
ssize_t getxattr(const char *path, const char *name, void *value, size_t size, u_int32_t position,
    int options);
ssize_t fgetxattr(int fd, const char *name, void *value, size_t size, u_int32_t position,
    int options);
int setxattr(const char *path, const char *name, const void *value, size_t size,
    u_int32_t position, int options);
int fsetxattr(int fd, const char *name, const void *value, size_t size, u_int32_t position,
    int options);
int removexattr(const char *path, const char *name, int options);
int fremovexattr(int fd, const char *name, int options);
ssize_t listxattr(const char *path, char *namebuff, size_t size, int options);
ssize_t flistxattr(int fd, char *namebuff, size_t size, int options);
__END_DECLS
]=] @ONLY)
list(APPEND zig_flags -idirafter "${darwin_extra}")
# One program per language, so that a compiler cache put in front of it (ccache, with
# CCACHE_COMPILERTYPE=clang) sees an ordinary compiler rather than "zig" and a word.
foreach(language cc c++)
    file(WRITE "${CMAKE_BINARY_DIR}/zig-bin/zig-${language}"
        "#!/bin/sh\nexec \"${CORVELLA_ZIG}\" ${language} \"$@\"\n")
    file(CHMOD "${CMAKE_BINARY_DIR}/zig-bin/zig-${language}"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_C_COMPILER "${CMAKE_BINARY_DIR}/zig-bin/zig-cc" ${zig_flags})
set(CMAKE_CXX_COMPILER "${CMAKE_BINARY_DIR}/zig-bin/zig-c++" ${zig_flags})
# The Objective-C++ files need AppKit's headers, which are not here: they are never compiled. The
# language is still turned on (the top CMakeLists.txt asks for it on macOS), and CMake's look at
# its compiler only compiles (-c), since it would otherwise link.
set(CMAKE_OBJCXX_COMPILER "${CMAKE_BINARY_DIR}/zig-bin/zig-c++" ${zig_flags} -c)
# Checks compile without linking, for the same reason. The look at the compiler's ABI asks for
# the linker's report too (-Wl,-v), which Zig refuses: the compiler's is enough without a link.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_VERBOSE_COMPILE_FLAG -v)
set(CMAKE_OBJCXX_VERBOSE_COMPILE_FLAG -v)
# Never run: nothing is linked or installed here, but CMake wants Apple's tool named.
set(CMAKE_INSTALL_NAME_TOOL /bin/false)
# Qt Gui's package looks for Apple's OpenGL framework, to link it: it is told where a Mac has it.
# Nothing is linked here, and a file that included OpenGL's headers would fail to compile.
set(OPENGL_gl_LIBRARY /System/Library/Frameworks/OpenGL.framework CACHE FILEPATH "")
set(OPENGL_glu_LIBRARY /System/Library/Frameworks/OpenGL.framework CACHE FILEPATH "")
set(OPENGL_INCLUDE_DIR /System/Library/Frameworks/OpenGL.framework/Headers CACHE PATH "")

# Qt Gui's package adds the Vulkan headers it finds, here Linux's /usr/include, which would hand
# the compile Linux's system headers behind Darwin's. It does without them.
set(CMAKE_DISABLE_FIND_PACKAGE_WrapVulkanHeaders TRUE)

# This machine's Qt 6 (Debian's): its CMake packages, headers and host tools (moc, rcc,
# qmlcachegen, qmltyperegistrar). Its headers read __APPLE__ and take their macOS paths.
set(Qt6_DIR "/usr/lib/x86_64-linux-gnu/cmake/Qt6" CACHE PATH "Qt 6's CMake package")
list(APPEND CMAKE_PREFIX_PATH "/usr/lib/x86_64-linux-gnu/cmake")
