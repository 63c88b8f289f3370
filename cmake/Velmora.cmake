# Test and benchmark programs each link most of the tree statically: with the
# objects' debug information copied into every one of them a build folder
# holds over 10 GB and linking is mostly disk writes. They keep their symbols
# (names in backtraces) but not the debug sections; the application keeps both.
# VELMORA_TEST_DEBUG_INFO=ON keeps them for a debugging session.
# Their own sources are compiled without it too: it would only be stripped again
# at the link, and writing it is a good part of compiling the template-heavy test
# fixtures.
option(VELMORA_TEST_DEBUG_INFO "Keep debug information in test and benchmark programs" OFF)
function(velmora_lean_link name)
  if(NOT VELMORA_TEST_DEBUG_INFO)
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
    velmora_lean_compile(${name})
  endif()
endfunction()
# Code built only for the tests (programs, fixtures) compiled without debug information.
function(velmora_lean_compile name)
  if(NOT VELMORA_TEST_DEBUG_INFO)
    target_compile_options(${name} PRIVATE -g0)
  endif()
endfunction()

# The tests' own sources (not the modules they test, which keep the build type's
# flags) are optimised less: GCC spends most of a test program's compile time
# optimising GoogleTest's, Asio's and Beast's templates, and the tests' own code
# is not where their run time goes. Benchmarks keep the build type's level.
# Sanitized builds keep theirs too (scripts/sanitize sets -O1 everywhere).
set(VELMORA_TEST_OPT "-O1" CACHE STRING "Optimisation flag for the test programs' own sources; empty for the build type's")
function(velmora_test_code name)
  velmora_lean_compile(${name})
  # The toolkit's flags bring -pthread (so _REENTRANT) to some programs: all
  # have it, so that one precompiled header serves them all.
  target_compile_options(${name} PRIVATE -pthread)
  if(VELMORA_TEST_OPT AND NOT VELMORA_SANITIZE)
    target_compile_options(${name} PRIVATE ${VELMORA_TEST_OPT})
  endif()
endfunction()

# The application's own code (everything under src/) carries line tables only
# (-g1) in RelWithDebInfo builds, not full debug information: it stays
# optimised (-O2), and backtraces and profiles keep file, line and inlined
# frames; a debugger loses local variables and types (build Debug to debug).
# Full debug information was about a third of the application's compile time
# and most of its objects' size. VELMORA_FULL_DEBUG_INFO=ON brings back -g.
option(VELMORA_FULL_DEBUG_INFO "Full debug information (-g) for the application in RelWithDebInfo builds, not line tables only" OFF)
function(velmora_app_debug_info)
  if(NOT VELMORA_FULL_DEBUG_INFO)
    add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
  endif()
endfunction()

# velmora_line_tables(SOURCE...): sources of the current folder that carry
# line tables only (-g1) in RelWithDebInfo builds even with
# VELMORA_FULL_DEBUG_INFO: the Asio/Beast coroutine units, whose full debug
# information (every template instance's types and variables) took 3.6 GB of
# memory and most of their compile time.
function(velmora_line_tables)
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g1>)
endfunction()

# The application's libraries compile their sources in batches too (CMake's
# unity build): most of a unit's time is parsing and instantiating the headers
# it shares with the others of its library (the standard library, json, fmt,
# spdlog, Asio), once a batch instead of once a file. The same rules as the
# test programs' batches hold: names in a file's anonymous namespace (or
# static) must not collide with another file's of the same library, and
# scripts/unity-clashes and scripts/unity-calls check the batches of a build
# folder. Files that include X11's headers are compiled on their own (ALONE),
# and so is a source with options of its own (CMake leaves it out: frame.cpp's
# -O3, the coroutine units' line tables). 0 or 1 compiles each file on its own.
set(VELMORA_UNITY_BATCH 8 CACHE STRING "Application sources of one library compiled together as one unit; 0 compiles each on its own")

# velmora_module(NAME SOURCES ... [DEPS ...] [ALONE ...])
#   A static library velmora_<NAME> for one folder of src/, with src/ on its
#   include path. ALONE lists sources kept out of the unity batches: those that
#   include X11's headers, whose macros (None, Status, Bool, Always) break the
#   files after them.
function(velmora_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;ALONE" ${ARGN})
  add_library(velmora_${name} STATIC ${M_SOURCES})
  target_include_directories(velmora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(velmora_${name} PUBLIC ${M_DEPS} Threads::Threads)
  foreach(_a IN LISTS M_ALONE)
    set_source_files_properties(${_a} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  if(VELMORA_UNITY_BATCH GREATER 1)
    set_target_properties(velmora_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH})
    # A batch includes its files, so GCC takes each for a header and warns of
    # a class of it that holds a type from the file's anonymous namespace.
    target_compile_options(velmora_${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# velmora_test_program(NAME SOURCES ... [DEPS ...])
#   A GoogleTest program with the tests' build flags, the shared precompiled
#   header and the folded programs' main (tests/support/test_main.cpp), which
#   runs the tests of one source file when given --velmora_test_file=PATH.
function(velmora_test_program name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} velmora_test_main GTest::gtest GTest::gmock Threads::Threads)
  velmora_lean_link(${name})
  velmora_test_code(${name})
  if(TARGET velmora_test_pch)
    target_precompile_headers(${name} REUSE_FROM velmora_test_pch)
  endif()
endfunction()

# velmora_test_entry(NAME PROGRAM [LABELS ...] [TIMEOUT s] [ARGS ...])
#   A CTest entry NAME that runs PROGRAM (with ARGS) under the given labels
#   (unit, pulse, gui, net). Tests labelled pulse or gui expect the services that
#   scripts/test starts (session bus, Xvfb, private PulseAudio) and skip themselves
#   when those are missing.
function(velmora_test_entry name program)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;ARGS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${program} --gtest_brief=1 ${T_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELMORA_BINARY_DIR=${PROJECT_BINARY_DIR}")
  # One sound server and one display/session bus serve the whole run: tests that
  # change default devices or own the single-instance name must not overlap.
  if("pulse" IN_LIST T_LABELS OR "gui" IN_LIST T_LABELS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "desktop_services")
  endif()
endfunction()

# velmora_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
#   A test program of its own, registered with CTest under its name.
function(velmora_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  velmora_test_program(${name} SOURCES ${T_SOURCES} DEPS ${T_DEPS})
  velmora_test_entry(${name} ${name} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT})
endfunction()

# velmora_bench(NAME SOURCES ... [DEPS ...]): a Google Benchmark program in bench/.
function(velmora_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
  velmora_lean_link(${name})
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt,
# so a new module needs no edit of a shared list.
macro(velmora_add_subfolders)
  file(GLOB _velmora_children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _velmora_children)
  foreach(_child IN LISTS _velmora_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# velmora_glob_module(NAME [DEPS ...] [EXCLUDE ...] [ALONE ...])
#   A module whose sources are every .cpp of its folder (several people can add
#   files to one folder without touching its list). ALONE as for velmora_module.
function(velmora_glob_module name)
  cmake_parse_arguments(M "" "" "DEPS;EXCLUDE;ALONE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_ex IN LISTS M_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "/${_ex}$")
  endforeach()
  velmora_module(${name} SOURCES ${_srcs} DEPS ${M_DEPS} ALONE ${M_ALONE})
endfunction()

# velmora_test_folder(PREFIX [DEPS ...] [SUPPORT ...] [TIMEOUT s])
#   The folder's *_test.cpp files, folded into one test program per label, named
#   PREFIX_<label>_tests: each links once, rather than once per file. The label
#   follows the file name: *_pulse_test.cpp -> pulse, *_gui_test.cpp -> gui,
#   *_net_test.cpp -> net, anything else -> unit. Each file keeps its own CTest
#   entry, PREFIX_<file>, which runs the program on that file's tests only, and a
#   build target of the same name (which builds its program). SUPPORT lists extra
#   sources (fixtures) compiled into each program. Files of one program share its
#   namespace: helpers and fixtures local to a file go in an anonymous namespace.
#   A program's sources are compiled together in batches of
#   VELMORA_TEST_UNITY_BATCH (CMake's unity build: their shared headers are
#   parsed and instantiated once per batch, about a third of the compile time;
#   0 or 1 compiles each file on its own), so the names in a file's anonymous
#   namespace must not collide with another file's of the same folder and label
#   either (scripts/unity-clashes lists them, scripts/unity-calls checks that a
#   batch calls what its files call on their own). ALONE lists files compiled on
#   their own: those that include X11's headers, whose macros (None, Status,
#   Bool) break the files after them.
set(VELMORA_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled together as one unit in a folded test program; 0 compiles each on its own")
function(velmora_test_folder prefix)
  cmake_parse_arguments(F "" "TIMEOUT" "DEPS;SUPPORT;ALONE" ${ARGN})
  foreach(_a IN LISTS F_ALONE)
    set_source_files_properties(${_a} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(_timeout 300)
  if(F_TIMEOUT)
    set(_timeout ${F_TIMEOUT})
  endif()
  foreach(_label IN ITEMS unit pulse gui net)
    set(_files "")
    foreach(_t IN LISTS _tests)
      get_filename_component(_stem ${_t} NAME_WE)
      set(_file_label unit)
      if(_stem MATCHES "_pulse_test$")
        set(_file_label pulse)
      elseif(_stem MATCHES "_gui_test$")
        set(_file_label gui)
      elseif(_stem MATCHES "_net_test$")
        set(_file_label net)
      endif()
      if(_file_label STREQUAL _label)
        list(APPEND _files ${_t})
      endif()
    endforeach()
    if(NOT _files)
      continue()
    endif()
    set(_program ${prefix}_${_label}_tests)
    velmora_test_program(${_program} SOURCES ${_files} ${F_SUPPORT} DEPS ${F_DEPS})
    if(VELMORA_TEST_UNITY_BATCH GREATER 1)
      set_target_properties(${_program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_TEST_UNITY_BATCH})
      # A batch includes its files, so GCC takes each for a header and warns of
      # a test whose fixture is in the file's anonymous namespace.
      target_compile_options(${_program} PRIVATE -Wno-subobject-linkage)
    endif()
    foreach(_t IN LISTS _files)
      get_filename_component(_stem ${_t} NAME_WE)
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_t})
      velmora_test_entry(${prefix}_${_stem} ${_program} LABELS ${_label} TIMEOUT ${_timeout}
        ARGS --velmora_test_file=${_rel})
      add_custom_target(${prefix}_${_stem})
      add_dependencies(${prefix}_${_stem} ${_program})
    endforeach()
  endforeach()
endfunction()
