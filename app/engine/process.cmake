# Frame processing: capture buffers (or stored frames) into frames and the display bitmap.
dra_library(engine_process SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/process.cpp
  DEPS engine_frames platform_base
)
# The per-pixel passes are the hot path of every captured frame.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/process.cpp PROPERTIES COMPILE_OPTIONS "-O3")
file(GLOB DRA_PROCESS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/process_*.cpp)
if(DRA_PROCESS_TESTS)
  dra_test(engine_process_tests SOURCES ${DRA_PROCESS_TESTS} DEPS engine_process)
endif()
