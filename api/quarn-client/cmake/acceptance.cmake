# Two processes of a test peer linked over a veth pair in a network namespace
# the test makes (needs root; skipped otherwise). The vanished-peer case
# waits for the keepalive checks to fail (about 47 s) and the offer/reset
# cycles take about as long, so each runs as a test of its own beside the
# others.
if(QUARN_TESTS)
  pkg_check_modules(QUARN_CLIENT_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0)
  find_package(ZLIB REQUIRED)
  add_executable(quarn_client_webrtc_peer ${CMAKE_CURRENT_SOURCE_DIR}/tests/acceptance/webrtc_peer.cpp)
  target_compile_options(quarn_client_webrtc_peer PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  quarn_use_key_pool(quarn_client_webrtc_peer)
  target_link_libraries(quarn_client_webrtc_peer PRIVATE quarn_client)

  add_executable(quarn_client_webrtc_acceptance ${CMAKE_CURRENT_SOURCE_DIR}/tests/acceptance/webrtc_acceptance_test.cpp)
  target_compile_options(quarn_client_webrtc_acceptance PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  quarn_use_key_pool(quarn_client_webrtc_acceptance)
  target_include_directories(quarn_client_webrtc_acceptance PRIVATE
    ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
  target_link_libraries(quarn_client_webrtc_acceptance PRIVATE
    webrtc_core support PkgConfig::QUARN_CLIENT_GST ZLIB::ZLIB GTest::gtest GTest::gtest_main)
  target_compile_definitions(quarn_client_webrtc_acceptance PRIVATE
    QUARN_WEBRTC_PEER_PROGRAM="$<TARGET_FILE:quarn_client_webrtc_peer>")
  add_dependencies(quarn_client_webrtc_acceptance quarn_client_webrtc_peer)

  set(_qc_acceptance
    "main|Acceptance.OfferAnswer*:Acceptance.Bare*:AcceptanceWithoutPlugins.*|180"
    "vanished_peer|Acceptance.VanishedPeer*|180"
    "cycles|Acceptance.OfferResetCycles*|400")
  foreach(entry IN LISTS _qc_acceptance)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 filter)
    list(GET parts 2 timeout)
    add_test(NAME quarn_client_webrtc_acceptance_${name}
             COMMAND quarn_client_webrtc_acceptance --gtest_filter=${filter})
    set_tests_properties(quarn_client_webrtc_acceptance_${name} PROPERTIES
      LABELS "quarn_client" TIMEOUT ${timeout})
  endforeach()
endif()
