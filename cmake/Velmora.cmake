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

# The sets of services (bus, display, sound server) the chain's tests run on,
# as a CTest resource, "desktop". scripts/with-services starts them and names a
# resource file with as many as it started (scripts/test passes it to ctest);
# a plain ctest run reads this one, with one set: the chain's tests then run
# one at a time on the environment's own services.
file(WRITE ${PROJECT_BINARY_DIR}/desktop-services.json
  "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"desktop\": [{\"id\": \"0\", \"slots\": 1}]}]}\n")
set(CTEST_RESOURCE_SPEC_FILE ${PROJECT_BINARY_DIR}/desktop-services.json)

# velmora_desktop_chain(TEST): TEST needs a set of the desktop's services to itself.
function(velmora_desktop_chain name)
  set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "desktop:1" COST 100)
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
  # Tests that change default devices or own the single-instance name must not
  # share a sound server and a display/session bus: each takes one set of them
  # (velmora_desktop_chain). They are most of the suite's time, so CTest is
  # told to start them first and to start the next of them as soon as one ends
  # (it starts the costliest runnable test whenever a slot frees; without cost
  # data, as in a fresh clone, it takes COST): the other tests fill the other
  # slots beside them instead of holding up their chain.
  if("pulse" IN_LIST T_LABELS OR "gui" IN_LIST T_LABELS)
    velmora_desktop_chain(${name})
  endif()
endfunction()

# velmora_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
#   A test program of its own, registered with CTest under its name.
function(velmora_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  velmora_test_program(${name} SOURCES ${T_SOURCES} DEPS ${T_DEPS})
  velmora_test_entry(${name} ${name} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT})
endfunction()

# The benchmark programs' own sources keep the build type's optimisation and,
# like the tests, have -pthread, so that one precompiled header
# (velmora_bench_pch, bench/CMakeLists.txt) serves them all.
function(velmora_bench_code name)
  velmora_lean_compile(${name})
  target_compile_options(${name} PRIVATE -pthread)
endfunction()

# velmora_bench(NAME SOURCES ... [DEPS ...]): a Google Benchmark program in bench/.
function(velmora_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
  velmora_lean_link(${name})
  velmora_bench_code(${name})
  if(TARGET velmora_bench_pch)
    target_precompile_headers(${name} REUSE_FROM velmora_bench_pch)
  endif()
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

# velmora_test_folder(PREFIX [DEPS ...] [SUPPORT ...] [X11 ...] [TIMEOUT s])
#   The folder's *_test.cpp files, folded into one test program, PREFIX_tests:
#   it links once, rather than once per file. Each file keeps its own CTest
#   entry, PREFIX_<file>, which runs the program on that file's tests only, and a
#   build target of the same name (which builds the program). The entry's label
#   follows the file name: *_pulse_test.cpp -> pulse, *_gui_test.cpp -> gui,
#   *_net_test.cpp -> net, anything else -> unit. SUPPORT lists extra sources
#   (fixtures) compiled into the program. The program's files share its
#   namespace: helpers and fixtures local to a file go in an anonymous namespace.
#   The program's sources are compiled together, up to VELMORA_TEST_UNITY_BATCH
#   to a unit (CMake's unity build): most of a test unit's compile is the
#   instantiating and compiling of the templates its files share (GoogleTest's,
#   json's, the fixtures'), once a unit instead of once a file, so the names in
#   a file's anonymous namespace must not collide with another file's of the
#   same folder either (scripts/unity-clashes lists them, scripts/unity-calls
#   checks that a batch calls what its files call on their own). X11 lists the
#   files that include X11's headers: its macros (None, Status, Bool) break the
#   headers of the files after them, and an earlier file's using-directive
#   makes X11's own names ambiguous (Window), so they are batched among
#   themselves, apart from the others. A source with compile definitions of its
#   own is compiled on its own (CMake leaves it out of the batches).
set(VELMORA_TEST_UNITY_BATCH 32 CACHE STRING "Most test sources of a folded test program compiled together as one unit; 0 or 1 compiles each on its own")
function(velmora_test_folder prefix)
  cmake_parse_arguments(F "" "TIMEOUT" "DEPS;SUPPORT;X11" ${ARGN})
  if("ALONE" IN_LIST ARGN)
    message(FATAL_ERROR "velmora_test_folder(${prefix}): files that include X11's headers go under X11 (they are batched among themselves)")
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(_timeout 300)
  if(F_TIMEOUT)
    set(_timeout ${F_TIMEOUT})
  endif()
  set(_program ${prefix}_tests)
  velmora_test_program(${_program} SOURCES ${_tests} ${F_SUPPORT} DEPS ${F_DEPS})
  if(VELMORA_TEST_UNITY_BATCH GREATER 1)
    set(_plain "")
    set(_x11 "")
    foreach(_s IN LISTS _tests F_SUPPORT)
      get_filename_component(_name ${_s} NAME)
      if(_name IN_LIST F_X11)
        list(APPEND _x11 ${_s})
      else()
        list(APPEND _plain ${_s})
      endif()
    endforeach()
    # Each set is cut into as few batches as the size allows, of even sizes.
    # Groups are numbered so that the units keep CMake's batch names
    # (Unity/unity_<n>_cxx.cxx), which scripts/unity-clashes and
    # scripts/unity-calls read.
    set(_first 0)
    foreach(_set IN ITEMS _plain _x11)
      list(LENGTH ${_set} _n)
      if(_n EQUAL 0)
        continue()
      endif()
      math(EXPR _groups "(${_n} + ${VELMORA_TEST_UNITY_BATCH} - 1) / ${VELMORA_TEST_UNITY_BATCH}")
      set(_i 0)
      foreach(_s IN LISTS ${_set})
        math(EXPR _group "${_first} + ${_i} * ${_groups} / ${_n}")
        set_source_files_properties(${_s} PROPERTIES UNITY_GROUP ${_group})
        math(EXPR _i "${_i} + 1")
      endforeach()
      math(EXPR _first "${_first} + ${_groups}")
    endforeach()
    set_target_properties(${_program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # A batch includes its files, so GCC takes each for a header and warns of
    # a test whose fixture is in the file's anonymous namespace.
    target_compile_options(${_program} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(_t IN LISTS _tests)
    get_filename_component(_stem ${_t} NAME_WE)
    set(_label unit)
    if(_stem MATCHES "_pulse_test$")
      set(_label pulse)
    elseif(_stem MATCHES "_gui_test$")
      set(_label gui)
    elseif(_stem MATCHES "_net_test$")
      set(_label net)
    endif()
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_t})
    velmora_test_entry(${prefix}_${_stem} ${_program} LABELS ${_label} TIMEOUT ${_timeout}
      ARGS --velmora_test_file=${_rel})
    add_custom_target(${prefix}_${_stem})
    add_dependencies(${prefix}_${_stem} ${_program})
  endforeach()
endfunction()
