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
if(DRA_SANITIZE)
  # float-cast-overflow is not part of GCC's "undefined" set: a NaN or huge double turned into an
  # index must stop the run too.
  set(DRA_SAN_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow
      -fno-omit-frame-pointer)
elseif(DRA_TSAN)
  set(DRA_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(DRA_SAN_FLAGS)
  add_compile_options(${DRA_SAN_FLAGS})
  add_link_options(${DRA_SAN_FLAGS})
endif()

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
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# dra_program(NAME SOURCES ... [DEPS ...]) : an executable of our own.
function(dra_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${DRA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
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
