# The built and the installed program in a real window: an X server of the
# tests' own, WebKitWebDriver driving the view, libcurl as its client.
find_program(QUARN_APP_WEBDRIVER WebKitWebDriver)

pkg_check_modules(QUARN_APP_CURL IMPORTED_TARGET libcurl)
pkg_check_modules(QUARN_APP_WEBKIT IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
if(NOT QUARN_TESTS OR NOT QUARN_APP_WEBDRIVER OR NOT QUARN_APP_CURL_FOUND)
  return()
endif()
set(QUARN_APP_HOST_TESTS ${CMAKE_SOURCE_DIR}/webview-host/tests)
quarn_test(quarn_app_window_tests LIBRARY quarn_app LABELS display
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/display/window_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/display/webdriver.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/display/permission_test.cpp
          ${QUARN_APP_HOST_TESTS}/xvfb_main.cpp ${QUARN_APP_KIT_DIR}/kit.cpp ${QUARN_APP_KIT_DIR}/stylesheet_test.cpp
  DEPS quarn_app PkgConfig::QUARN_APP_CURL PkgConfig::QUARN_APP_WEBKIT
  TIMEOUT 300)
if(TARGET quarn_app_window_tests)
  add_dependencies(quarn_app_window_tests quarn)
  target_include_directories(quarn_app_window_tests PRIVATE ${QUARN_APP_KIT_DIR} ${QUARN_APP_HOST_TESTS})
  target_compile_definitions(quarn_app_window_tests PRIVATE
    PARLORA_UI_CSS_PATH="${QUARN_APP_CSS}"
    QUARN_PROGRAM="$<TARGET_FILE:quarn>"
    QUARN_BUILT_DIR="$<TARGET_FILE_DIR:quarn>"
    QUARN_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
endif()
