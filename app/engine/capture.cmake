# Capture pipeline: the capture object and its modes (Veltrim calibration, post-process replay),
# gain-frame generation and demo frames.
dra_library(engine_capture SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capturegain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autocal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autocald.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcapture.cpp
  DEPS engine_hub engine_process engine_compute engine_frames platform_base
)
# The pipeline with scripted cameras; the run with the USB camera object and a simulated camera
# is a program of its own (it needs the acquisition libraries).
file(GLOB DRA_CAPTURE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/capture_*.cpp)
list(FILTER DRA_CAPTURE_TESTS EXCLUDE REGEX "capture_usb_")
if(DRA_CAPTURE_TESTS)
  dra_test(engine_capture_tests SOURCES ${DRA_CAPTURE_TESTS} DEPS engine_capture platform_registry
    LABELS threads)
endif()
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/capture_usb_test.cpp)
  dra_test(engine_capture_usb_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/capture_usb_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/capture_usb_modes_test.cpp
    DEPS engine_capture engine_acquire_hub platform_devices platform_registry
    LABELS threads TIMEOUT 300)
endif()
