# Acquisition: the USB camera object, its capture thread and the frame-grabber device layer.
dra_library(engine_acquire SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/usbcamera.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usbcameracapturethread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vxdcaller.cpp
  DEPS engine_settings platform_devices platform_registry platform_base
)
# The camera object as the configuration hub's device (USBCameraFactory); kept apart so that
# the camera builds and tests without the hub.
dra_library(engine_acquire_hub SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/usbcamerahub.cpp
  DEPS engine_acquire engine_hub
)
# Frames from the first camera into a data file (the developer tool's "camera grab").
dra_library(engine_acquire_grab SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/acqgrab.cpp
  DEPS engine_acquire engine_process engine_frames
)
file(GLOB DRA_ACQUIRE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/acquire_*.cpp)
list(FILTER DRA_ACQUIRE_TESTS EXCLUDE REGEX "acquire_hub_")
if(DRA_ACQUIRE_TESTS)
  dra_test(engine_acquire_tests SOURCES ${DRA_ACQUIRE_TESTS} DEPS engine_acquire_grab
    LABELS threads TIMEOUT 300)
endif()
# The camera inside a real configuration hub.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/acquire_hub_test.cpp)
  dra_test(engine_acquire_hub_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/acquire_hub_test.cpp
    DEPS engine_acquire_hub)
endif()
