# Computations: results records, beam results, histogram, statistics, widths, fits.
dra_library(engine_compute SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/results.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compute_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compute_fit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compute_stats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compute_pgm.cpp
  DEPS dialogs_lib platform_base
)
# Only the record layouts of records.h are used (header only): no link to the settings library.
# The per-pixel passes are worth the vectoriser.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/compute_core.cpp PROPERTIES COMPILE_OPTIONS "-O3")
dra_test(engine_compute_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/compute_results_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/compute_stages_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/compute_reference_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/compute_stats_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/compute_driver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/compute_pgm_test.cpp
  DEPS engine_compute)
# Counts heap allocations per frame: replaces the global allocation functions, so a program of its own.
dra_test(engine_compute_alloc_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/compute_alloc_test.cpp
  DEPS engine_compute dra_alloc_count)
