# Settings model: records, configuration files, registry sections, value ranges, units.
dra_library(engine_settings SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfgvalue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfgsections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loadcfg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/savecfg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/units.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world.cpp
  ${CMAKE_CURRENT_LIST_DIR}/range.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfgcheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfgheader.cpp
  DEPS dialogs_lib platform_profile platform_registry
)
dra_test(engine_settings_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/records_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/cfg_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/cfg_store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/settings_units_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/cfg_hostile_test.cpp
  DEPS engine_settings)
target_compile_definitions(engine_settings_tests PRIVATE
  DRA_SETTINGS_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/tests/data")
