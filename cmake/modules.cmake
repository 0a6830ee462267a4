# mv_module(<name> [ROOMS <subfolders>...] [DEPS <targets>...] [WIN32_LIBS <libs>...])
#
# One static library per folder, built from the folder's *.cpp and those of its
# rooms (subfolders that group one concern each, named under ROOMS). Files ending in
# _win32.cpp are built only for Windows and _posix.cpp only elsewhere; *_test.cpp
# go into one test binary per folder, registered as one CTest test (under Wine a
# binary costs one start, not one per case).
function(mv_module name)
  cmake_parse_arguments(M "" "" "ROOMS;DEPS;WIN32_LIBS;TEST_DEPS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(room ${M_ROOMS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cpp)
  endforeach()
  file(GLOB all CONFIGURE_DEPENDS ${globs})
  set(srcs)
  set(tests)
  foreach(f ${all})
    get_filename_component(base ${f} NAME_WE)
    if(base MATCHES "_win32(_test)?$" AND NOT WIN32)
      continue()
    endif()
    if(base MATCHES "_posix(_test)?$" AND WIN32)
      continue()
    endif()
    if(base MATCHES "_test$")
      list(APPEND tests ${f})
    else()
      list(APPEND srcs ${f})
    endif()
  endforeach()
  add_library(${name} STATIC ${srcs} ${M_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  if(WIN32 AND M_WIN32_LIBS)
    target_link_libraries(${name} PUBLIC ${M_WIN32_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY MV_MODULES ${name})
  if(tests AND NOT MV_FUZZ)
    mv_test(${name}_tests ${tests} DEPS ${name} ${M_TEST_DEPS})
  endif()
endfunction()

# mv_test(<name> sources... DEPS <targets>...): one GoogleTest binary, one CTest test.
function(mv_test name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} mv_testsupport GTest::gtest)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "MV_SOURCE_DIR=${PROJECT_SOURCE_DIR};MV_BINARY_DIR=${PROJECT_BINARY_DIR}"
    TIMEOUT 600)
endfunction()

# mv_desktop_test(<test>): a win32 test that opens windows. Such tests share the
# one Wine desktop, whose pointer capture, focus and activation another test's
# windows would take away mid-test, so no two of them run at once.
function(mv_desktop_test name)
  if(WIN32)
    set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK wine_desktop)
  endif()
endfunction()

# mv_registry_test(<test>): a win32 test that writes the program's registry keys.
# Under Wine every test sees the one registry of the prefix, where one test's
# clean-up would delete the keys another is in the middle of, so no two of
# them run at once.
function(mv_registry_test name)
  if(WIN32)
    set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK wine_registry)
  endif()
endfunction()
