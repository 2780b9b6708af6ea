# Texts through the native operations against bare webrtcbin and a TCP copy
# (in a network namespace the program makes; needs root).
if(QUARN_BENCH)
  pkg_check_modules(QUARN_CLIENT_BENCH_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0)
  quarn_bench(quarn_client_webrtc_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/webrtc_native_bench.cpp
    DEPS quarn_client PkgConfig::QUARN_CLIENT_BENCH_GST)
  target_include_directories(quarn_client_webrtc_bench PRIVATE ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
endif()
