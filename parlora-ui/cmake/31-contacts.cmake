# The contact and connectivity panels: the QR encoder they link, the page's
# QR decoder and scanner scripts, their tests and benchmarks.
if(NOT TARGET ui_runtime OR NOT TARGET parlora_ui)
  return()
endif()
pkg_check_modules(PARLORA_UI_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_link_libraries(parlora_ui PRIVATE PkgConfig::PARLORA_UI_QRENCODE)

# The decoder ships as npm's jsQR (pinned in package-lock.json) beside our
# own module; both are served under /assets/ with content-hashed names.
set(PARLORA_UI_JSQR ${CMAKE_BINARY_DIR}/parlora-ui-assets/jsQR.js)
add_custom_command(
  OUTPUT ${PARLORA_UI_JSQR}
  COMMAND ${CMAKE_COMMAND} -E copy ${PARLORA_UI_NPM_DIR}/node_modules/jsqr/dist/jsQR.js ${PARLORA_UI_JSQR}
  DEPENDS ${PARLORA_UI_NPM_STAMP}
  COMMENT "Taking the QR decoder script from the pinned npm package"
  VERBATIM)
add_custom_target(parlora_ui_jsqr DEPENDS ${PARLORA_UI_JSQR})
quarn_assets(parlora_ui HEADER parlora_ui_scan_assets.hpp NAMESPACE parlora_ui::assets
  FILES ${PARLORA_UI_JSQR} ${PARLORA_UI_DIR}/assets/scan/qr-scan.js)
add_dependencies(parlora_ui parlora_ui_jsqr)

file(GLOB PARLORA_UI_CONTACTS_TESTS CONFIGURE_DEPENDS ${PARLORA_UI_DIR}/tests/contacts/*_test.cpp)
if(PARLORA_UI_CONTACTS_TESTS)
  quarn_test(parlora_ui_contacts_tests LIBRARY parlora_ui
             SOURCES ${PARLORA_UI_CONTACTS_TESTS} ${PARLORA_UI_TEST_KIT}
                     ${PARLORA_UI_STYLESHEET_CHECK}
             DEPS parlora_ui TIMEOUT 120)
  if(TARGET parlora_ui_contacts_tests)
    target_include_directories(parlora_ui_contacts_tests PRIVATE ${PARLORA_UI_DIR}/tests/components)
    # Real pairing codes, SOCKS and onion addresses come from the live links' own code.
    target_link_libraries(parlora_ui_contacts_tests PRIVATE webrtc_core tor_core)
  endif()
endif()

# qr_svg against the bare encoder, and the list pane after a typed
# character against a fresh render; the program prints both ratios.
quarn_bench(parlora_ui_contacts_bench SOURCES ${PARLORA_UI_DIR}/bench/contacts_bench.cpp
            DEPS parlora_ui PkgConfig::PARLORA_UI_QRENCODE)

# The pairing panel, scanner and login form in the real web view, under an
# X server of the test's own.
if(QUARN_TESTS AND TARGET webview_host AND QUARN_XVFB)
  add_executable(parlora_ui_contacts_display_tests ${PARLORA_UI_DIR}/tests/contacts_display/pairing_window_test.cpp)
  target_compile_options(parlora_ui_contacts_display_tests PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  target_link_libraries(parlora_ui_contacts_display_tests PRIVATE parlora_ui webview_host webrtc_core
                        PkgConfig::PARLORA_UI_GTK PkgConfig::PARLORA_UI_WEBKIT GTest::gtest)
  target_include_directories(parlora_ui_contacts_display_tests PRIVATE ${CMAKE_SOURCE_DIR}/webview-host/tests)
  # The page loads the stylesheet and the decoder scripts from beside the program.
  quarn_assets_beside(parlora_ui_contacts_display_tests)
  add_test(NAME parlora_ui_contacts_display_tests
           COMMAND ${QUARN_OWN_X_SERVER} 1280x1024x24
                   $<TARGET_FILE:parlora_ui_contacts_display_tests>)
  set_tests_properties(parlora_ui_contacts_display_tests PROPERTIES LABELS "parlora_ui;display" TIMEOUT 300)
endif()
