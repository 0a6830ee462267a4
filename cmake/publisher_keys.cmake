# The publisher keys built into a loader program.
#
# As a script (cmake -DOUT=file.cpp -DKEYS=a.pub|b.pub -P publisher_keys.cmake):
# writes the definition of BuiltInPublisherKeys() with the keys of the public
# key files named (none for an empty KEYS). A file that is not a public
# publisher key fails the build.
#
# As a module: mv_publisher_keys(<target> <key files...>) adds that definition,
# made at build time from the files (which may themselves be build products),
# to <target>.
if(CMAKE_SCRIPT_MODE_FILE)
  set(entries "")
  string(REPLACE "|" ";" files "${KEYS}")
  foreach(file ${files})
    file(READ ${file} text)
    string(STRIP "${text}" text)
    if(NOT text MATCHES "^morvane-publisher-public ([0-9a-fA-F]+)$")
      message(FATAL_ERROR "${file} is not a public publisher key (mvpublish keygen writes one)")
    endif()
    set(hex "${CMAKE_MATCH_1}")
    string(LENGTH "${hex}" digits)
    if(NOT digits EQUAL 64)
      message(FATAL_ERROR "${file} is not a public publisher key (mvpublish keygen writes one)")
    endif()
    string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1," bytes "${hex}")
    string(APPEND entries "      {{${bytes}}},  // ${file}\n")
  endforeach()
  set(body "// Written by cmake/publisher_keys.cmake; do not edit.\n#include \"loader/app/publisher_keys.h\"\n\nstd::vector<mf::PublicKey> BuiltInPublisherKeys() {\n  return {\n${entries}  };\n}\n")
  if(EXISTS ${OUT})
    file(READ ${OUT} old)
  endif()
  if(NOT "${old}" STREQUAL "${body}")
    file(WRITE ${OUT} "${body}")
  endif()
  return()
endif()

set(MV_PUBLISHER_KEYS "" CACHE STRING
  "Public publisher key files (mvpublish keygen) built into Morvane.exe and morvane; empty: none, and nothing downloaded is checked against a manifest")

function(mv_publisher_keys target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_publisher_keys.cpp)
  string(REPLACE ";" "|" keys "${ARGN}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DKEYS=${keys} -P ${PROJECT_SOURCE_DIR}/cmake/publisher_keys.cmake
    DEPENDS ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/publisher_keys.cmake
    COMMENT "Building the publisher keys into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
