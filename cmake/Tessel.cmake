# Helpers that keep each folder's CMakeLists.txt to a few lines: sources are
# globbed so that modules can be added without touching build files.

include(GoogleTest)

# tessel_sources(OUT DIR...): every .cpp under DIRs, without test/ folders.
function(tessel_sources out)
  set(all)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND all ${found})
  endforeach()
  list(FILTER all EXCLUDE REGEX "/test/")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# tessel_internal(TARGET...): the roots of libtessel's own modules, for
# libtessel, its tests, the host program and the benchmarks only.
function(tessel_internal)
  foreach(target ${ARGN})
    target_include_directories(${target} PRIVATE
      ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/index-access
      ${CMAKE_SOURCE_DIR}/session-loader)
  endforeach()
endfunction()

# tessel_public_root(TARGET SCOPE): a platform layer's headers are addressed
# as "<folder>/Name.hpp". Its include root is a directory of the build that
# holds only a link to the folder, so a target sees the headers of exactly
# the layers it links to and an include of any other layer fails to compile.
function(tessel_public_root target scope)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# tessel_library(NAME [SHARED] DIRS dir... DEPS lib...): without DIRS, the
# folder's own sources, with the folder as the library's public include root.
function(tessel_library name)
  cmake_parse_arguments(A "SHARED" "" "DIRS;DEPS" ${ARGN})
  set(own_root OFF)
  if(NOT A_DIRS)
    set(A_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
    set(own_root ON)
  endif()
  tessel_sources(srcs ${A_DIRS})
  if(NOT srcs)
    # A folder whose first module has not landed yet: headers only.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    if(own_root)
      tessel_public_root(${name} INTERFACE)
    endif()
    return()
  endif()
  if(A_SHARED)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_compile_options(${name} PRIVATE ${TESSEL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(own_root)
    tessel_public_root(${name} PUBLIC)
  endif()
endfunction()

# tessel_tests(NAME DEPS lib... [DIR dir]): test/*.cpp of the folder as one
# GoogleTest program; each test case becomes a CTest test labelled
# "unit:NAME" (`-L unit` takes them all; a lane can choose programs, as
# scripts/test's second compiler does: one label, as gtest_discover_tests
# splits a list of labels into properties of their own).
function(tessel_tests name)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR}/test)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}-tests ${srcs})
  target_compile_options(${name}-tests PRIVATE ${TESSEL_WARNINGS})
  target_compile_definitions(${name}-tests PRIVATE
    TESSEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TESSEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name}-tests PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}-tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit:${name} TIMEOUT 300)
endfunction()
