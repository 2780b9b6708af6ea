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

# Two devices (and a stranger), each a process with a real API application,
# over a private tor network on 127.0.0.1 (label interop).
if(QUARN_TESTS)
  add_executable(quarn_client_tor_peer ${CMAKE_CURRENT_LIST_DIR}/../tests/tor/acceptance/tor_peer.cpp)
  target_compile_options(quarn_client_tor_peer PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  quarn_use_key_pool(quarn_client_tor_peer)
  target_link_libraries(quarn_client_tor_peer PRIVATE quarn_client)
  quarn_test(quarn_client_tor_acceptance LIBRARY quarn_client
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/tor/acceptance/tor_acceptance_test.cpp
    DEPS tor_core support
    LABELS interop
    TIMEOUT 900)
  if(TARGET quarn_client_tor_acceptance)
    target_include_directories(quarn_client_tor_acceptance PRIVATE ${CMAKE_SOURCE_DIR}/tor/tor-core/tests)
    target_compile_definitions(quarn_client_tor_acceptance PRIVATE
      QUARN_TOR_PEER_PROGRAM="$<TARGET_FILE:quarn_client_tor_peer>")
    add_dependencies(quarn_client_tor_acceptance quarn_client_tor_peer)
  endif()
endif()

quarn_fuzz(quarn_client_onion_hello SOURCES ${CMAKE_SOURCE_DIR}/fuzz/quarn_client_onion_hello.cpp DEPS quarn_client)
