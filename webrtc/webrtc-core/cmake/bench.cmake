# Compact codes against bare DEFLATE and base64, and connection setup against
# bare webrtcbin (in a network namespace the program makes; needs root).
quarn_bench(webrtc_core_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/webrtc_core_bench.cpp
  DEPS webrtc_core support PkgConfig::GST ZLIB::ZLIB)
if(TARGET webrtc_core_bench)
  target_include_directories(webrtc_core_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/link)
endif()
