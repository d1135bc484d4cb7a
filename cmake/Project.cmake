# Shared build settings and helpers for every module.

# Our own code builds with warnings on; with DRA_WERROR (scripts/test and CI turn it on) they are
# errors. It is off by default so that a release build with another compiler or optimisation
# level is never stopped by a new or false warning.
set(DRA_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(DRA_WERROR)
  list(APPEND DRA_WARNINGS -Werror)
  # GCC 12 at -O3 reports overlapping copies inside std::string that cannot happen (GCC bug
  # 105651): kept as a warning, not an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND DRA_WARNINGS -Wno-error=restrict)
  endif()
endif()

set(DRA_SAN_FLAGS "")
set(DRA_SAN_CODE_OPT "")
if(DRA_SANITIZE)
  # float-cast-overflow is not part of GCC's "undefined" set: a NaN or huge double turned into an
  # index must stop the run too.
  set(DRA_SAN_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow
      -fno-omit-frame-pointer)
  # The code under test at -O1, as AddressSanitizer's guide advises for a usable speed: the
  # programs run under this build by hand and by the remote stress (a Gaussian fit, a redraw of
  # the results, a picture handed to the window system) answer several times sooner than at -O0,
  # so their timing is the program's and not the unoptimised build's. The tests' own sources
  # stay at -O0.
  set(DRA_SAN_CODE_OPT -O1)
elseif(DRA_TSAN)
  set(DRA_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  # The code under test (libraries and programs) at -O1 under ThreadSanitizer, as its guide
  # advises: the instrumented computations of the longest threaded tests run twice as fast (the
  # TSan tests took 6.3 minutes on two cores instead of 11.2, for 2.2 minutes more build). The
  # test programs' own sources stay at -O0.
  set(DRA_SAN_CODE_OPT -O1)
endif()
if(DRA_SAN_FLAGS)
  add_compile_options(${DRA_SAN_FLAGS})
  add_link_options(${DRA_SAN_FLAGS})
endif()

# dra_hot_sources(FILES... [OPTIONS options...])
#   Per-pixel code worth the vectoriser: -O3 (and OPTIONS) in the optimised builds. The sanitizer
#   builds compile it at the level of the rest of the code under test (with OPTIONS): at -O3 the
#   instrumented per-pixel files took twice as long to compile (the frame processing 98 s on a
#   loaded two-core machine) for no check the sanitizers do not make at -O1. The files compile
#   alone, outside the unity batches, in every build.
function(dra_hot_sources)
  cmake_parse_arguments(A "" "" "OPTIONS" ${ARGN})
  set(options ${A_OPTIONS})
  if(NOT DRA_SAN_FLAGS)
    list(PREPEND options -O3)
  endif()
  set_source_files_properties(${A_UNPARSED_ARGUMENTS} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
                              COMPILE_OPTIONS "${options}")
endfunction()

# Debug information as line tables (-g1): stack traces, sanitizer reports and profilers still
# name function, file and line, and the builds spend far less time writing and linking it.
# DRA_FULL_DEBUG_INFO=ON gives the debugger's full view (variables, types) back.
option(DRA_FULL_DEBUG_INFO "Full debug information (-g) instead of line tables (-g1)" OFF)
if(NOT DRA_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

# The LLVM linker when it is there (scripts/setup installs it): several times faster than the
# default one on programs with debug information. DRA_LINKER names another (e.g. mold, bfd).
set(DRA_LINKER "" CACHE STRING "Linker for -fuse-ld= (empty: lld when available)")
set(dra_linker "${DRA_LINKER}")
if(NOT dra_linker)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" DRA_HAVE_LLD)
  if(DRA_HAVE_LLD)
    set(dra_linker lld)
  endif()
endif()
if(dra_linker)
  add_link_options(-fuse-ld=${dra_linker})
endif()

# Unity (jumbo) builds: the sources of a library or test program are compiled a few at a time as
# one translation unit, so the headers they share (the standard library, Qt, GoogleTest) are
# read once per batch instead of once per file. Most of a file's compile time here is those
# headers. DRA_UNITY=OFF compiles file by file (e.g. to check that each file includes what it
# uses). A file that cannot share a unit with others sets SKIP_UNITY_BUILD_INCLUSION.
option(DRA_UNITY "Compile the sources of each target in batches (unity build)" ON)
set(DRA_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
function(dra_unity target)
  if(DRA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${DRA_UNITY_BATCH})
    # GCC warns about a type from an unnamed namespace used inside a template when that type is
    # not in the main file; in a batch every source is included, so the warning says nothing.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# dra_library(NAME SOURCES ... [DEPS ...] [INCLUDE dir])
#   A static library of our own code. Includes are written from the repository root
#   ("platform/base/queue.h", "app/engine/frames/framebuf.h").
function(dra_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${DRA_WARNINGS})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  target_compile_options(${name} PRIVATE ${DRA_SAN_CODE_OPT})
  dra_unity(${name})
endfunction()

# dra_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
#   A GoogleTest program registered with CTest test by test. The shared main gives
#   every test process its own temporary folder, registry root and IPC namespace.
include(GoogleTest)
function(dra_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${DRA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} dra_test_main GTest::gtest GTest::gmock Threads::Threads)
  # The test program's own sources (not the code under test, which comes from the libraries
  # built as for the programs) at -O1 in the optimised builds: a third less compile time than
  # -O2, and they run as fast for what they do (set up, compare, wait).
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>)
  # Under AddressSanitizer the test program's own sources are compiled without the dynamic-type
  # check (vptr), which alone made up a third of their compile time: what it catches there (a
  # member called through an object of another dynamic type) is a freed or foreign object that
  # AddressSanitizer reports itself, and the code under test keeps every check.
  if(DRA_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=vptr)
  endif()
  dra_unity(${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # The limit only catches a hang: under ThreadSanitizer the programs run several times slower
  # (a fitted 1600 x 1200 frame takes seconds on a loaded two-core machine), so it is wider.
  if(DRA_TSAN)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 3")
  endif()
  # The test is told its time limit: shortly before it, a test still running prints what the
  # programs it started wrote on their standard error (the runner's kill says nothing).
  set(properties TIMEOUT ${A_TIMEOUT} ENVIRONMENT "DRA_TEST_TIMEOUT=${A_TIMEOUT}")
  if(A_LABELS)
    list(APPEND properties LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  dra_test_target(${name} LABELS ${A_LABELS})
endfunction()

# dra_test_target(TARGET [LABELS ...])
#   Names a test program CTest runs. The target "tests" builds every such target and every
#   program (dra_program: the tests of the tools run them through add_test), so what CTest
#   runs without the benchmarks; "tests-LABEL" builds the test programs of one label
#   ("tests-threads"). A program a test starts joins through add_dependencies on its test.
function(dra_test_target target)
  cmake_parse_arguments(A "" "" "LABELS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY DRA_TESTS ${target})
  foreach(label IN LISTS A_LABELS)
    set_property(GLOBAL APPEND PROPERTY DRA_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY DRA_TESTS_${label} ${target})
  endforeach()
endfunction()

# Called once at the end of the top-level CMakeLists.txt: the targets "tests" and "tests-LABEL".
function(dra_add_test_targets)
  get_property(all GLOBAL PROPERTY DRA_TESTS)
  get_property(programs GLOBAL PROPERTY DRA_PROGRAMS)
  add_custom_target(tests DEPENDS ${all} ${programs})
  get_property(labels GLOBAL PROPERTY DRA_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(targets GLOBAL PROPERTY DRA_TESTS_${label})
    add_custom_target(tests-${label} DEPENDS ${targets})
  endforeach()
endfunction()

# dra_sanitizer_options(TARGET) : in the AddressSanitizer build, the program's own sanitizer
# defaults (cmake/program_sanitizer_options.cpp: exact allocation stacks, so the leak
# suppressions of cmake/lsan.supp hold whatever the stack of a library's block looks like).
function(dra_sanitizer_options target)
  if(DRA_SANITIZE)
    set(file ${PROJECT_SOURCE_DIR}/cmake/program_sanitizer_options.cpp)
    target_sources(${target} PRIVATE ${file})
    set_source_files_properties(${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# dra_program(NAME SOURCES ... [DEPS ...]) : an executable of our own.
function(dra_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${DRA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_compile_options(${name} PRIVATE ${DRA_SAN_CODE_OPT})
  dra_sanitizer_options(${name})
  dra_unity(${name})
  set_property(GLOBAL APPEND PROPERTY DRA_PROGRAMS ${name})
endfunction()

# dra_bench(NAME SOURCES ... [DEPS ...]) : a Google Benchmark program (not a test).
function(dra_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${DRA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
