# Cross toolchain for the win32 target: 32-bit PE built with mingw-w64, run under Wine.
#
# The -posix compilers are used on purpose: GCC 12's win32 thread model has no
# std::mutex/std::thread, which GoogleTest (and our own code) need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MORVANE_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${MORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${MORVANE_MINGW_TRIPLET}-windres)

# Programs carry their runtime (libgcc, libstdc++, winpthread) inside: Wine has
# none of those DLLs, and a missing one only shows up as a failed start at test time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The cross-built Crypto++, libjpeg-turbo and GoogleTest live in a per-user cache
# outside the tree, written by scripts/deps.sh. Keep this lookup identical to the
# script's: MORVANE_DEPS_CACHE, else $XDG_CACHE_HOME, else $HOME/.cache.
if(NOT "$ENV{MORVANE_DEPS_CACHE}" STREQUAL "")
  set(MORVANE_DEPS_CACHE "$ENV{MORVANE_DEPS_CACHE}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(MORVANE_DEPS_CACHE "$ENV{XDG_CACHE_HOME}/morvane-deps")
else()
  set(MORVANE_DEPS_CACHE "$ENV{HOME}/.cache/morvane-deps")
endif()

# Absent while deps.sh itself builds the libraries with this file; the script
# writes it last, once every library is complete.
set(MORVANE_WIN32_PREFIXES "")
if(EXISTS "${MORVANE_DEPS_CACHE}/win32-deps.cmake")
  include("${MORVANE_DEPS_CACHE}/win32-deps.cmake")
endif()

# This file is read again for every try_compile, so set, never append.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_MINGW_TRIPLET} ${MORVANE_WIN32_PREFIXES})
set(CMAKE_PREFIX_PATH ${MORVANE_WIN32_PREFIXES})

# Build tools come from the host; headers, libraries and package configs only
# from the mingw sysroot and our cache, never from the native /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets CTest (and add_custom_command with a target as command) run the .exe files.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
