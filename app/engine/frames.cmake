# Frames and the frame store: frame blocks, data and gain files, display look-up table,
# reference/calibration/gain frames, data-file checks.
dra_library(engine_frames SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framebuf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framelut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framegain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framehost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datacheck.cpp
  DEPS engine_settings platform_base platform_gdi
)
file(GLOB DRA_FRAMES_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/frames_*.cpp)
if(DRA_FRAMES_TESTS)
  dra_test(engine_frames_tests SOURCES ${DRA_FRAMES_TESTS} DEPS engine_frames)
endif()
