# Engines linked over a veth pair in a network namespace of the test's own
# (needs root; skipped otherwise).
quarn_test(webrtc_core_link_tests LIBRARY webrtc_core
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/link/engine_link_test.cpp
  DEPS webrtc_core PkgConfig::GST ZLIB::ZLIB
  TIMEOUT 300)
if(TARGET webrtc_core_link_tests)
  target_include_directories(webrtc_core_link_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()

# What a session sends onto the network and what hostile bundles and texts
# make it hold (its own namespace, a packet capture inside it; needs root).
quarn_test(webrtc_core_hostile_link_tests LIBRARY webrtc_core
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/link/hostile_link_test.cpp
  DEPS webrtc_core PkgConfig::GST ZLIB::ZLIB
  TIMEOUT 300)
if(TARGET webrtc_core_hostile_link_tests)
  target_include_directories(webrtc_core_hostile_link_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
