# Shared build helpers.

# Subfolders of a directory that hold a CMakeLists.txt, added in name order.
function(tarsel_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A producer plug-in: NAME.cti in bin/ (no "lib" prefix).
# tarsel_add_producer(NAME SOURCES ... [LIBS ...] [OUTPUT_DIR dir])
function(tarsel_add_producer name)
  cmake_parse_arguments(P "" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".cti")
  if(P_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR})
  endif()
  target_link_libraries(${name} PRIVATE tarsel_headers ${P_LIBS}) # plug-ins see include/ and their SDK
endfunction()

# A GoogleTest program registered with CTest.
# tarsel_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [WORKING_DIRECTORY dir]
#                 [OUTPUT_DIR dir] [ENVIRONMENT VAR=VALUE ...] [TIMEOUT seconds])
# The program is built in OUTPUT_DIR (default: this test folder's build directory), so that a
# test can place producer files beside its own executable.
function(tarsel_add_test name)
  cmake_parse_arguments(T "" "WORKING_DIRECTORY;OUTPUT_DIR;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(NOT T_OUTPUT_DIR)
    set(T_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${T_OUTPUT_DIR})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${T_OUTPUT_DIR})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# A shared library or plug-in linked with every symbol resolved, so that a missing dependency
# fails the build rather than the load. Not in fuzz builds: clang links the sanitizer runtimes
# into executables only, and they provide them to the libraries at load time.
function(tarsel_link_complete target)
  if(NOT TARSEL_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Include roots. A library publishes its own folder and nothing else: `tarsel_publish(target
# sdk/u3v)` lets the target and whatever links it write #include "sdk/u3v/x.h", through a root
# in the build tree that holds only that folder (a link to it). A header of a library that is
# not linked is then not found, so an include against the layering fails to build.
function(tarsel_publish target folder)
  cmake_parse_arguments(P "INTERFACE" "" "" ${ARGN})
  string(REPLACE "/" "-" key ${folder})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${key})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  if(P_INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
