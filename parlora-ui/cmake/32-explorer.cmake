# The file explorer's tests on the in-memory page, over memory, zip and
# local-folder volumes, and its benchmarks.
if(NOT TARGET ui_runtime OR NOT TARGET parlora_ui)
  return()
endif()

file(GLOB PARLORA_UI_EXPLORER_TESTS CONFIGURE_DEPENDS ${PARLORA_UI_DIR}/tests/explorer/*_test.cpp)
if(PARLORA_UI_EXPLORER_TESTS)
  quarn_test(parlora_ui_explorer_tests LIBRARY parlora_ui
             SOURCES ${PARLORA_UI_EXPLORER_TESTS} ${PARLORA_UI_TEST_KIT}
                     ${PARLORA_UI_STYLESHEET_CHECK}
             DEPS parlora_ui TIMEOUT 300)
  if(TARGET parlora_ui_explorer_tests)
    target_include_directories(parlora_ui_explorer_tests PRIVATE ${PARLORA_UI_DIR}/tests/components
                               ${PARLORA_UI_DIR}/tests/core ${PARLORA_UI_DIR}/src)
  endif()
endif()

# The explorer in a real web view under an X server of the test's own. The
# program sits in the build folder's root, beside the "assets" folder the
# host serves the stylesheet from.
if(QUARN_TESTS AND TARGET webview_host AND EXISTS ${PARLORA_UI_DIR}/tests/explorer_display/explorer_window_test.cpp)
  add_executable(parlora_ui_explorer_display_tests ${PARLORA_UI_DIR}/tests/explorer_display/explorer_window_test.cpp)
  target_compile_options(parlora_ui_explorer_display_tests PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  target_link_libraries(parlora_ui_explorer_display_tests PRIVATE parlora_ui webview_host PkgConfig::PARLORA_UI_GTK
                        PkgConfig::PARLORA_UI_WEBKIT z GTest::gtest)
  target_include_directories(parlora_ui_explorer_display_tests PRIVATE ${CMAKE_SOURCE_DIR}/webview-host/tests)
  set_target_properties(parlora_ui_explorer_display_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(parlora_ui_explorer_display_tests parlora_ui_stylesheet)
  add_test(NAME parlora_ui_explorer_display_tests COMMAND parlora_ui_explorer_display_tests)
  set_tests_properties(parlora_ui_explorer_display_tests PROPERTIES LABELS "parlora_ui;display" TIMEOUT 180)
endif()

quarn_bench(parlora_ui_explorer_bench SOURCES ${PARLORA_UI_DIR}/bench/explorer_bench.cpp DEPS parlora_ui)
