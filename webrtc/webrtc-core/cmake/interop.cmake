# Node's zlib and base64url check the compact codes both ways.
quarn_test(webrtc_core_interop_tests LIBRARY webrtc_core
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/interop/qr_node_test.cpp
  DEPS webrtc_core
  LABELS interop
  TIMEOUT 120)
