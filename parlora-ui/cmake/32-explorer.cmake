# The file explorer's tests on the in-memory page, over memory, zip and
# local-folder volumes, and its benchmarks.
if(NOT TARGET ui_runtime OR NOT TARGET parlora_ui)
  return()
endif()

file(GLOB PARLORA_UI_EXPLORER_TESTS CONFIGURE_DEPENDS ${PARLORA_UI_DIR}/tests/explorer/*_test.cpp)
if(PARLORA_UI_EXPLORER_TESTS)
  quarn_test(parlora_ui_explorer_tests LIBRARY parlora_ui
             SOURCES ${PARLORA_UI_EXPLORER_TESTS} ${PARLORA_UI_DIR}/tests/components/kit.cpp
                     ${PARLORA_UI_DIR}/tests/components/stylesheet_test.cpp
             DEPS parlora_ui TIMEOUT 120)
  if(TARGET parlora_ui_explorer_tests)
    target_include_directories(parlora_ui_explorer_tests PRIVATE ${PARLORA_UI_DIR}/tests/components
                               ${PARLORA_UI_DIR}/tests/core ${PARLORA_UI_DIR}/src)
    target_compile_definitions(parlora_ui_explorer_tests PRIVATE PARLORA_UI_CSS_PATH="${PARLORA_UI_CSS}")
  endif()
endif()
