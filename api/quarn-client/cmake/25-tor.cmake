# The client side of the onion transport: the running Tor state, the start
# after login, onion send and drain, the status line and the text rules.
# Its tests are a program of their own: the process-wide state must start
# untouched, and they script the daemon with tor-core's test helpers.
target_link_libraries(quarn_client PUBLIC tor_core)
if(QUARN_TESTS)
  file(GLOB QUARN_CLIENT_TOR_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../tests/tor/*_test.cpp)
  quarn_test(quarn_client_tor_tests LIBRARY quarn_client
    SOURCES ${QUARN_CLIENT_TOR_TESTS} ${CMAKE_SOURCE_DIR}/tor/tor-core/tests/test_util.cpp
    DEPS quarn_client
    TIMEOUT 300)
  if(TARGET quarn_client_tor_tests)
    target_include_directories(quarn_client_tor_tests PRIVATE ${CMAKE_SOURCE_DIR}/tor/tor-core/tests)
  endif()
endif()

