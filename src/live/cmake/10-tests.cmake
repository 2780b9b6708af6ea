# The engine's tables over scripted links and real API applications.
quarn_test(quarn_live_tests LIBRARY quarn_live
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/tables_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../tests/engine_test.cpp
  DEPS quarn_live TIMEOUT 300)
if(TARGET quarn_live_tests)
  target_include_directories(quarn_live_tests PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
    ${CMAKE_SOURCE_DIR}/api/quarn-client/tests ${CMAKE_CURRENT_LIST_DIR}/../tests)
endif()

# Two users of one process on the real engine, in a network namespace the
# program makes (needs root).
if(QUARN_TESTS)
  pkg_check_modules(QUARN_LIVE_ZLIB REQUIRED IMPORTED_TARGET zlib)
endif()
quarn_test(quarn_live_real_engine_tests LIBRARY quarn_live
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/real_engine_test.cpp
  DEPS quarn_live PkgConfig::QUARN_LIVE_ZLIB TIMEOUT 180)
if(TARGET quarn_live_real_engine_tests)
  target_include_directories(quarn_live_real_engine_tests PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
    ${CMAKE_SOURCE_DIR}/api/quarn-client/tests ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
endif()
