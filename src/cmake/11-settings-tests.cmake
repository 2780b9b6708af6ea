# The settings sections and the pairing of two devices of one user, against
# real API applications and scripted answers.
quarn_test(quarn_app_settings_tests LIBRARY quarn_app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/settings_test.cpp
  DEPS quarn_app TIMEOUT 300)
if(TARGET quarn_app_settings_tests)
  target_include_directories(quarn_app_settings_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/api/api-core/tests ${CMAKE_SOURCE_DIR}/api/quarn-client/tests)
endif()
