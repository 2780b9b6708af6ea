# The call controller's timed tasks and actions on the UI runtime, the mock
# video feeds, and the tests of the call screens.
if(NOT TARGET ui_runtime OR NOT TARGET parlora_ui)
  return()
endif()
target_sources(parlora_ui PRIVATE
  ${PARLORA_UI_DIR}/src/call_spawn/call_spawn.cpp
  ${PARLORA_UI_DIR}/src/call_actions/call_actions.cpp)

# The two animated stand-ins for live video, served under /assets/.
set(PARLORA_UI_FEEDS mock-remote-feed.gif mock-self-feed.gif)
set(PARLORA_UI_FEED_OUTPUTS)
set(PARLORA_UI_FEED_COPIES)
foreach(feed IN LISTS PARLORA_UI_FEEDS)
  list(APPEND PARLORA_UI_FEED_OUTPUTS ${CMAKE_BINARY_DIR}/assets/${feed})
  list(APPEND PARLORA_UI_FEED_COPIES COMMAND ${CMAKE_COMMAND} -E copy ${PARLORA_UI_DIR}/assets/feeds/${feed}
       ${CMAKE_BINARY_DIR}/assets/${feed})
endforeach()
add_custom_command(OUTPUT ${PARLORA_UI_FEED_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/assets
  ${PARLORA_UI_FEED_COPIES}
  DEPENDS ${PARLORA_UI_DIR}/assets/feeds/mock-remote-feed.gif ${PARLORA_UI_DIR}/assets/feeds/mock-self-feed.gif
  COMMENT "Copying the mock video feeds"
  VERBATIM)
add_custom_target(parlora_ui_feeds DEPENDS ${PARLORA_UI_FEED_OUTPUTS})
add_dependencies(parlora_ui parlora_ui_feeds)

file(GLOB PARLORA_UI_CALLS_TESTS CONFIGURE_DEPENDS ${PARLORA_UI_DIR}/tests/calls/*_test.cpp)
if(PARLORA_UI_CALLS_TESTS)
  quarn_test(parlora_ui_calls_tests LIBRARY parlora_ui
             SOURCES ${PARLORA_UI_CALLS_TESTS} ${PARLORA_UI_TEST_KIT}
                     ${PARLORA_UI_STYLESHEET_CHECK}
             DEPS parlora_ui TIMEOUT 120)
  if(TARGET parlora_ui_calls_tests)
    # The main roads run on a real API's snapshot through the client facade
    # (its target is defined after this library, so it is named directly).
    target_link_libraries(parlora_ui_calls_tests PRIVATE quarn_client)
    target_include_directories(parlora_ui_calls_tests PRIVATE ${PARLORA_UI_DIR}/tests/components
                               ${CMAKE_SOURCE_DIR}/api/api-core/tests ${CMAKE_SOURCE_DIR}/api/quarn-client/tests)
  endif()
endif()

quarn_bench(parlora_ui_calls_bench SOURCES ${PARLORA_UI_DIR}/bench/calls_bench.cpp DEPS parlora_ui)
