# The built and the installed program in a real window: an X server of the
# tests' own, WebKitWebDriver driving the view, libcurl as its client.
find_program(QUARN_APP_WEBDRIVER WebKitWebDriver)

pkg_check_modules(QUARN_APP_CURL IMPORTED_TARGET libcurl)
pkg_check_modules(QUARN_APP_WEBKIT IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
if(NOT QUARN_TESTS OR NOT QUARN_APP_WEBDRIVER OR NOT QUARN_APP_CURL_FOUND)
  return()
endif()
set(QUARN_APP_HOST_TESTS ${CMAKE_SOURCE_DIR}/webview-host/tests)
set(QUARN_APP_DISPLAY_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/display)
# The WebDriver client, the screenshot kit and the web-view host's X server
# main, shared by every test that drives the built program.
# Compiled once for all of them.
add_library(quarn_app_window_kit OBJECT ${QUARN_APP_DISPLAY_DIR}/webdriver.cpp ${QUARN_APP_DISPLAY_DIR}/window_kit.cpp
    ${QUARN_APP_DISPLAY_DIR}/driving.cpp ${QUARN_APP_HOST_TESTS}/xvfb_main.cpp)
target_compile_options(quarn_app_window_kit PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
target_link_libraries(quarn_app_window_kit PRIVATE quarn_app PkgConfig::QUARN_APP_CURL GTest::gtest)
target_include_directories(quarn_app_window_kit PRIVATE ${QUARN_APP_KIT_DIR} ${QUARN_APP_HOST_TESTS})
target_compile_definitions(quarn_app_window_kit PRIVATE QUARN_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
set(QUARN_APP_DRIVER_SOURCES $<TARGET_OBJECTS:quarn_app_window_kit>)
quarn_test(quarn_app_window_tests LIBRARY quarn_app LABELS display
  SOURCES ${QUARN_APP_DISPLAY_DIR}/window_test.cpp ${QUARN_APP_DISPLAY_DIR}/permission_test.cpp
          ${QUARN_APP_DISPLAY_DIR}/private_tor_test.cpp
          ${QUARN_APP_DRIVER_SOURCES} ${QUARN_APP_TEST_KIT} ${QUARN_APP_STYLESHEET_CHECK}
  DEPS quarn_app PkgConfig::QUARN_APP_CURL PkgConfig::QUARN_APP_WEBKIT
  TIMEOUT 300)
# The program on a private tor network a test names: its entry, after the
# network's settings are joined in code.
add_executable(quarn_onion_launcher ${QUARN_APP_DISPLAY_DIR}/onion_launcher.cpp)
target_compile_options(quarn_onion_launcher PRIVATE ${QUARN_WARNINGS})
target_link_libraries(quarn_onion_launcher PRIVATE quarn_app)
quarn_assets_beside(quarn_onion_launcher)
# The program with a recorder on its device link, which the program a user
# installs never has: every text the link sends goes to the file named.
add_executable(quarn_device_tap_launcher ${QUARN_APP_DISPLAY_DIR}/device_tap_launcher.cpp)
target_compile_options(quarn_device_tap_launcher PRIVATE ${QUARN_WARNINGS})
target_link_libraries(quarn_device_tap_launcher PRIVATE quarn_app)
quarn_assets_beside(quarn_device_tap_launcher)
# Two programs, each on a display and in a home of its own, chatting
# through their mailboxes and started again.
# The onion road (two launchers on a private tor network) is an entry of
# its own, labelled interop; the merge of two devices of one user is an
# entry of its own as well.
quarn_test(quarn_app_main_tests LIBRARY quarn_app LABELS display
  SOURCES ${QUARN_APP_DISPLAY_DIR}/main_test.cpp ${QUARN_APP_DRIVER_SOURCES}
  DEPS quarn_app PkgConfig::QUARN_APP_CURL
  PARTS "road|-MainRoad.TwoLaunchersTalkOverOnion*:MainRoad.TwoProgramsSendFiles*:MainRoad.TwoProgramsResumeFiles*:MainRoad.TwoDevices*"
        "onion|MainRoad.TwoLaunchersTalkOverOnion*" "files|MainRoad.TwoProgramsSendFiles*"
        "resume|MainRoad.TwoProgramsResumeFiles*" "devices|MainRoad.TwoDevices*"
  TIMEOUT 900)
if(TEST quarn_app_main_tests_onion)
  set_property(TEST quarn_app_main_tests_onion APPEND PROPERTY LABELS interop)
endif()
if(TARGET quarn_app_main_tests)
  # The live road's private network and STUN responder; the onion road's
  # private tor network and launcher.
  target_include_directories(quarn_app_main_tests PRIVATE ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link
                                                          ${CMAKE_SOURCE_DIR}/tor/tor-core/tests)
  add_dependencies(quarn_app_main_tests quarn_onion_launcher quarn_device_tap_launcher)
  target_compile_definitions(quarn_app_main_tests PRIVATE QUARN_ONION_LAUNCHER="$<TARGET_FILE:quarn_onion_launcher>"
                                                          QUARN_DEVICE_TAP_LAUNCHER="$<TARGET_FILE:quarn_device_tap_launcher>")
  find_package(ZLIB REQUIRED)
  target_link_libraries(quarn_app_main_tests PRIVATE ZLIB::ZLIB)
endif()
# The program as a new user meets it: one program and, in the test's own
# process, an API application as its contact.
quarn_test(quarn_app_first_use_tests LIBRARY quarn_app LABELS display
  SOURCES ${QUARN_APP_DISPLAY_DIR}/first_use_test.cpp ${QUARN_APP_DRIVER_SOURCES}
  DEPS quarn_app PkgConfig::QUARN_APP_CURL PkgConfig::QUARN_APP_WEBKIT
  TIMEOUT 900)
if(TARGET quarn_app_first_use_tests)
  target_include_directories(quarn_app_first_use_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/api/api-core/tests ${CMAKE_SOURCE_DIR}/api/quarn-client/tests)
endif()
# The settings sections that act, in the built program's window.
# Settings → Tor runs on a private tor network in a namespace of its own
# (a process of its own, labelled interop too).
quarn_test(quarn_app_devices_window_tests LIBRARY quarn_app LABELS display
  SOURCES ${QUARN_APP_DISPLAY_DIR}/devices_window_test.cpp ${QUARN_APP_DRIVER_SOURCES}
  DEPS quarn_app PkgConfig::QUARN_APP_CURL
  PARTS "settings|-DevicesWindow.Tor*" "tor|DevicesWindow.Tor*"
  TIMEOUT 600)
if(TEST quarn_app_devices_window_tests_tor)
  set_property(TEST quarn_app_devices_window_tests_tor APPEND PROPERTY LABELS interop)
endif()
if(TARGET quarn_app_devices_window_tests)
  target_include_directories(quarn_app_devices_window_tests PRIVATE ${CMAKE_SOURCE_DIR}/tor/tor-core/tests)
  add_dependencies(quarn_app_devices_window_tests quarn_onion_launcher)
  target_compile_definitions(quarn_app_devices_window_tests PRIVATE
    QUARN_ONION_LAUNCHER="$<TARGET_FILE:quarn_onion_launcher>")
endif()
foreach(t quarn_app_window_tests quarn_app_main_tests quarn_app_first_use_tests quarn_app_devices_window_tests)
  if(TARGET ${t})
    add_dependencies(${t} quarn)
    target_include_directories(${t} PRIVATE ${QUARN_APP_KIT_DIR} ${QUARN_APP_HOST_TESTS})
    target_compile_definitions(${t} PRIVATE
      QUARN_PROGRAM="$<TARGET_FILE:quarn>"
      QUARN_BUILT_DIR="$<TARGET_FILE_DIR:quarn>"
      QUARN_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
  endif()
endforeach()
# The local AI in the program: a made model in a temporary cache, the hub at
# an HTTP server of the test, the reply against the reference runtime.
quarn_test(quarn_app_ai_window_tests LIBRARY quarn_app LABELS display
  SOURCES ${QUARN_APP_DISPLAY_DIR}/ai_window_test.cpp ${CMAKE_SOURCE_DIR}/ai/ai-core/tests/serve.cpp
          ${QUARN_APP_DRIVER_SOURCES}
  DEPS quarn_app inference_test_oracle tokenizer PkgConfig::QUARN_APP_CURL
  TIMEOUT 300)
if(TARGET quarn_app_ai_window_tests)
  add_dependencies(quarn_app_ai_window_tests quarn)
  target_include_directories(quarn_app_ai_window_tests PRIVATE ${QUARN_APP_KIT_DIR} ${QUARN_APP_HOST_TESTS}
                             ${CMAKE_SOURCE_DIR}/ai/ai-core/tests)
  target_compile_definitions(quarn_app_ai_window_tests PRIVATE
    QUARN_PROGRAM="$<TARGET_FILE:quarn>" QUARN_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
endif()
# The drive in the built program's window: its demo folder and the embedded
# apps' bridge, with a test page of ours as the calendar app.
quarn_test(quarn_app_drive_window_tests LIBRARY quarn_app LABELS display
  SOURCES ${QUARN_APP_DISPLAY_DIR}/drive_window_test.cpp ${QUARN_APP_DRIVER_SOURCES}
  DEPS quarn_app PkgConfig::QUARN_APP_CURL
  TIMEOUT 600
  PARTS "bridge|*Demo*" "devices|*SecondDevice*" "contact|*Contact*" "unsaved|*Unsaved*")
if(TARGET quarn_app_drive_window_tests)
  add_dependencies(quarn_app_drive_window_tests quarn)
  target_include_directories(quarn_app_drive_window_tests PRIVATE ${QUARN_APP_KIT_DIR} ${QUARN_APP_HOST_TESTS})
  target_compile_definitions(quarn_app_drive_window_tests PRIVATE
    QUARN_PROGRAM="$<TARGET_FILE:quarn>"
    QUARN_BUILT_DIR="$<TARGET_FILE_DIR:quarn>"
    QUARN_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
endif()
# Two launchers on a private tor network pairing by onion codes in the Add
# contact dialog, then by Pair now on their contact screens, in a network
# namespace of the test's own with a veth pair and a STUN responder (root
# only).
quarn_test(quarn_app_onion_pairing_window_tests LIBRARY quarn_app LABELS display interop
  SOURCES ${QUARN_APP_DISPLAY_DIR}/onion_pairing_window_test.cpp ${QUARN_APP_DRIVER_SOURCES}
  DEPS quarn_app PkgConfig::QUARN_APP_CURL
  TIMEOUT 900)
if(TARGET quarn_app_onion_pairing_window_tests)
  add_dependencies(quarn_app_onion_pairing_window_tests quarn_onion_launcher)
  target_include_directories(quarn_app_onion_pairing_window_tests PRIVATE ${QUARN_APP_KIT_DIR} ${QUARN_APP_HOST_TESTS}
                             ${CMAKE_SOURCE_DIR}/tor/tor-core/tests ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
  find_package(ZLIB REQUIRED)
  target_link_libraries(quarn_app_onion_pairing_window_tests PRIVATE ZLIB::ZLIB)
  target_compile_definitions(quarn_app_onion_pairing_window_tests PRIVATE
    QUARN_ONION_LAUNCHER="$<TARGET_FILE:quarn_onion_launcher>"
    QUARN_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
endif()
# A call's media in a real window of the test's own process: the engine's
# mock camera and a stand-in peer connection under the call route's page.
quarn_test(quarn_app_call_media_window_tests LIBRARY quarn_app LABELS display
  SOURCES ${QUARN_APP_DISPLAY_DIR}/call_media_window_test.cpp ${QUARN_APP_HOST_TESTS}/xvfb_main.cpp
  DEPS quarn_app PkgConfig::QUARN_APP_WEBKIT
  TIMEOUT 300)
if(TARGET quarn_app_call_media_window_tests)
  target_include_directories(quarn_app_call_media_window_tests PRIVATE ${QUARN_APP_HOST_TESTS})
  target_compile_definitions(quarn_app_call_media_window_tests PRIVATE
    QUARN_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
  quarn_assets_beside(quarn_app_call_media_window_tests)
endif()
