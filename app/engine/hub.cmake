# Configuration hub, pass/fail evaluation and the status bar's frame number.
dra_library(engine_hub SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setcfg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hubcoord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hubhosts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statframe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pfproc.cpp
  DEPS engine_settings engine_frames engine_compute dialogs_lib platform_base platform_registry platform_devices
)
dra_test(engine_hub_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/hub_setters_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/hub_passfail_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/hub_start_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/hub_frames_test.cpp
  DEPS engine_hub
  LABELS threads)
