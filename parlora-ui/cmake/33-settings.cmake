# The settings area's screens on the in-memory page, with the same test
# page and stylesheet check as the controls' tests.
if(NOT TARGET ui_runtime OR NOT TARGET parlora_ui)
  return()
endif()
file(GLOB PARLORA_UI_SETTINGS_TESTS CONFIGURE_DEPENDS ${PARLORA_UI_DIR}/tests/settings/*_test.cpp)
if(PARLORA_UI_SETTINGS_TESTS)
  quarn_test(parlora_ui_settings_tests LIBRARY parlora_ui
             SOURCES ${PARLORA_UI_SETTINGS_TESTS} ${PARLORA_UI_TEST_KIT}
                     ${PARLORA_UI_STYLESHEET_CHECK}
             DEPS parlora_ui TIMEOUT 120)
  if(TARGET parlora_ui_settings_tests)
    # The profile panel is also shown over a real API's profile through the
    # client facade (its target is defined after this library).
    target_link_libraries(parlora_ui_settings_tests PRIVATE quarn_client)
    target_include_directories(parlora_ui_settings_tests PRIVATE ${PARLORA_UI_DIR}/tests/components
                               ${CMAKE_SOURCE_DIR}/api/api-core/tests ${CMAKE_SOURCE_DIR}/api/quarn-client/tests)
    # Every class the screens render must have a rule in the compiled stylesheet.
  endif()
endif()

# Streaming a reply into a long local-assistant chat against a fresh render
# of the one message; the program prints the ratio with its goal.
quarn_bench(parlora_ui_ai_chat_bench SOURCES ${PARLORA_UI_DIR}/bench/ai_chat_bench.cpp DEPS parlora_ui)
