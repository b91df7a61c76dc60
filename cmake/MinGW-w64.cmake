# Toolchain of the Windows build: MinGW-w64 for x86_64 (the posix thread model, so std::thread works),
# with the third-party libraries in the prefix that tools/windows/build-deps makes (VELMAR_MINGW_PREFIX).
# Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triplet x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_ASM_COMPILER ${triplet}-gcc-posix)

if(NOT VELMAR_MINGW_PREFIX AND DEFINED ENV{VELMAR_MINGW_PREFIX})
  set(VELMAR_MINGW_PREFIX $ENV{VELMAR_MINGW_PREFIX})
endif()
set(VELMAR_MINGW_PREFIX "${VELMAR_MINGW_PREFIX}" CACHE PATH "The MinGW prefix of tools/windows/build-deps")
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMAR_MINGW_PREFIX)

# Libraries and headers come from the MinGW system folder and the prefix only, never from the build
# machine's /usr/include; programs (wx-config, the compilers) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${VELMAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${VELMAR_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One executable that runs alone: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")  # no symbols in the program that users get

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
