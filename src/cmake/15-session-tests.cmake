# The session host's Tor control, pairing and contact screen on the
# in-memory page, over scripted Tor clients and real API applications.
quarn_test(quarn_app_session_tests LIBRARY quarn_app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tor_control_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/pairing_dialog_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/onion_pairing_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/contact_keys_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/contact_screen_test.cpp
          ${QUARN_APP_TEST_KIT} ${QUARN_APP_STYLESHEET_CHECK}
  DEPS quarn_app TIMEOUT 300)
if(TARGET quarn_app_session_tests)
  target_include_directories(quarn_app_session_tests PRIVATE ${QUARN_APP_KIT_DIR}
    ${CMAKE_SOURCE_DIR}/api/api-core/tests ${CMAKE_SOURCE_DIR}/api/quarn-client/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()

# The dialog's Pair now between two users of one process on the real
# engine, in a network namespace the program makes (needs root).
quarn_test(quarn_app_pair_now_real_tests LIBRARY quarn_app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/pair_now_real_test.cpp
  DEPS quarn_app TIMEOUT 180)
if(TARGET quarn_app_pair_now_real_tests)
  find_package(ZLIB REQUIRED)
  target_link_libraries(quarn_app_pair_now_real_tests PRIVATE ZLIB::ZLIB)
  target_include_directories(quarn_app_pair_now_real_tests PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
    ${CMAKE_SOURCE_DIR}/api/quarn-client/tests ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link
    ${CMAKE_SOURCE_DIR}/src/live/tests)
endif()
