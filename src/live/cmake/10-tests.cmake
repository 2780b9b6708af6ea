# The engine's tables over scripted links and real API applications.
quarn_test(quarn_live_tests LIBRARY quarn_live
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/tables_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../tests/engine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/calls_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../tests/restart_test.cpp
  DEPS quarn_live TIMEOUT 300)
if(TARGET quarn_live_tests)
  target_include_directories(quarn_live_tests PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
    ${CMAKE_SOURCE_DIR}/api/quarn-client/tests ${CMAKE_CURRENT_LIST_DIR}/../tests)
endif()

# Two users of one process on the real engine, in a network namespace the
# program makes (needs root).
quarn_test(quarn_live_real_engine_tests LIBRARY quarn_live
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/real_engine_test.cpp
  DEPS quarn_live PkgConfig::QUARN_LIVE_ZLIB TIMEOUT 180)
if(TARGET quarn_live_real_engine_tests)
  target_include_directories(quarn_live_real_engine_tests PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
    ${CMAKE_SOURCE_DIR}/api/quarn-client/tests ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
endif()

# The frame round, its notifications going to a recording service on a
# session bus of the test's own.
find_program(QUARN_DBUS_RUN_SESSION dbus-run-session)
if(QUARN_TESTS AND QUARN_DBUS_RUN_SESSION)
  add_executable(quarn_live_round_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/round_test.cpp)
  target_compile_options(quarn_live_round_tests PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  target_link_libraries(quarn_live_round_tests PRIVATE quarn_live PkgConfig::QUARN_LIVE_GIO GTest::gtest GTest::gtest_main)
  target_include_directories(quarn_live_round_tests PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
    ${CMAKE_SOURCE_DIR}/api/quarn-client/tests ${CMAKE_CURRENT_LIST_DIR}/../tests)
  add_test(NAME quarn_live_round_tests COMMAND ${QUARN_DBUS_RUN_SESSION} -- $<TARGET_FILE:quarn_live_round_tests>)
  set_tests_properties(quarn_live_round_tests PROPERTIES LABELS "quarn_live" TIMEOUT 180)
endif()
