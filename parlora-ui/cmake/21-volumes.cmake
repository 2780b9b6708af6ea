# The volumes' fuzz target over archives of any origin, and their benchmarks
# against libzip and the standard library's folder walk.
if(NOT TARGET parlora_ui_core)
  return()
endif()
quarn_fuzz(parlora_ui_zip_volume SOURCES ${CMAKE_SOURCE_DIR}/fuzz/parlora_ui_zip_volume.cpp DEPS parlora_ui_core)
quarn_bench(parlora_ui_volume_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/volume_bench.cpp
  DEPS parlora_ui_core PkgConfig::LIBZIP)
