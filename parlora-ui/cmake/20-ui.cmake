# The pieces of the interface library beyond the plain state: its benchmarks
# and fuzz targets (on parlora_ui_core alone), and the controls on the UI
# runtime with the stylesheet and icon table they are built with.

if(TARGET parlora_ui_core)
  quarn_bench(parlora_ui_state_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/state_bench.cpp DEPS parlora_ui_core)
  quarn_fuzz(parlora_ui_urls SOURCES ${CMAKE_SOURCE_DIR}/fuzz/parlora_ui_urls.cpp DEPS parlora_ui_core)
  quarn_fuzz(parlora_ui_labels SOURCES ${CMAKE_SOURCE_DIR}/fuzz/parlora_ui_labels.cpp DEPS parlora_ui_core)
endif()
