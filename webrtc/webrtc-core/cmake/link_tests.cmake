# Engines linked over a veth pair in a network namespace of the test's own
# (needs root; skipped otherwise).
function(webrtc_core_link_test_program name source)
  quarn_test(${name} LIBRARY webrtc_core
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/link/${source}
    DEPS webrtc_core PkgConfig::GST ZLIB::ZLIB
    TIMEOUT 300)
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
endfunction()

webrtc_core_link_test_program(webrtc_core_link_tests engine_link_test.cpp)
# What a session sends onto the network and what hostile bundles and texts
# make it hold (a packet capture inside the namespace).
webrtc_core_link_test_program(webrtc_core_hostile_link_tests hostile_link_test.cpp)
