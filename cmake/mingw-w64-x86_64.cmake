# Cross build for 64-bit Windows with Debian's mingw-w64. The -posix compilers, because only they have
# std::thread in GCC 12; everything linked statically, so the programs need no mingw DLL beside them;
# Wine runs what the build and the tests execute.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MURALTO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MURALTO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MURALTO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MURALTO_MINGW}-windres)
set(CMAKE_ASM_COMPILER ${MURALTO_MINGW}-gcc-posix)

# The libraries Debian has only for Linux come from a folder that scripts/windows-sysroot lays out.
if(NOT MURALTO_WINDOWS_SYSROOT)
  get_filename_component(MURALTO_WINDOWS_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/windows-sysroot" ABSOLUTE)
endif()
set(MURALTO_WINDOWS_SYSROOT "${MURALTO_WINDOWS_SYSROOT}" CACHE PATH "Windows libraries made by scripts/windows-sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MURALTO_WINDOWS_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${MURALTO_MINGW} "${MURALTO_WINDOWS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows libraries only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${MURALTO_WINDOWS_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(MURALTO_WINE NAMES wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(MURALTO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MURALTO_WINE}")
endif()
