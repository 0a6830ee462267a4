# Crypto++, libjpeg and GoogleTest as imported targets. Natively they come from
# Debian's -dev packages; for win32 from the static cross-built cache that
# scripts/deps.sh fills (the toolchain file adds its prefixes to the search path).
find_path(CRYPTOPP_INCLUDE_DIR cryptopp/cryptlib.h REQUIRED)
find_library(CRYPTOPP_LIBRARY NAMES cryptopp crypto++ REQUIRED)
add_library(mv::cryptopp UNKNOWN IMPORTED)
set_target_properties(mv::cryptopp PROPERTIES
  IMPORTED_LOCATION ${CRYPTOPP_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CRYPTOPP_INCLUDE_DIR})

find_path(JPEG_INCLUDE_DIR_MV jpeglib.h REQUIRED)
find_library(JPEG_LIBRARY_MV NAMES jpeg REQUIRED)
add_library(mv::jpeg UNKNOWN IMPORTED)
set_target_properties(mv::jpeg PROPERTIES
  IMPORTED_LOCATION ${JPEG_LIBRARY_MV}
  INTERFACE_INCLUDE_DIRECTORIES ${JPEG_INCLUDE_DIR_MV})

if(NOT MV_FUZZ)
  find_package(GTest REQUIRED)
endif()
if(MV_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_package(Threads REQUIRED)

# libmicrohttpd for the server's metrics and health port (native only, as the server).
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
endif()
