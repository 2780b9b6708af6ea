# The chats section's screens: list, conversation, composers, attachments
# and the attachments page, tested on the in-memory page (with the
# stylesheet class check) and, under Xvfb, in the real web view.
if(NOT TARGET ui_runtime OR NOT TARGET parlora_ui)
  return()
endif()
file(GLOB PARLORA_UI_CHATS_TESTS CONFIGURE_DEPENDS ${PARLORA_UI_DIR}/tests/chats/*_test.cpp)
if(PARLORA_UI_CHATS_TESTS)
  quarn_test(parlora_ui_chats_tests LIBRARY parlora_ui
             SOURCES ${PARLORA_UI_CHATS_TESTS} ${PARLORA_UI_DIR}/tests/components/kit.cpp
                     ${PARLORA_UI_DIR}/tests/components/stylesheet_test.cpp
             DEPS parlora_ui TIMEOUT 120)
  if(TARGET parlora_ui_chats_tests)
    target_include_directories(parlora_ui_chats_tests PRIVATE ${PARLORA_UI_DIR}/tests/components
                               ${PARLORA_UI_DIR}/tests/core)
    target_compile_definitions(parlora_ui_chats_tests PRIVATE PARLORA_UI_CSS_PATH="${PARLORA_UI_CSS}")
  endif()
endif()

# The two-user road: the chat screens over the client facade and real
# mailboxes (bare repositories), sharing the facade's road fixture.
set(PARLORA_UI_ROAD_TEST ${PARLORA_UI_DIR}/tests/road/chat_road_test.cpp)
if(EXISTS ${CMAKE_SOURCE_DIR}/api/quarn-client/CMakeLists.txt AND EXISTS ${PARLORA_UI_ROAD_TEST})
  quarn_test(parlora_ui_chat_road_tests LIBRARY parlora_ui
             SOURCES ${PARLORA_UI_ROAD_TEST} ${PARLORA_UI_DIR}/tests/components/kit.cpp
             DEPS parlora_ui quarn_client TIMEOUT 300)
  if(TARGET parlora_ui_chat_road_tests)
    target_include_directories(parlora_ui_chat_road_tests PRIVATE ${PARLORA_UI_DIR}/tests/components
                               ${CMAKE_SOURCE_DIR}/api/api-core/tests ${CMAKE_SOURCE_DIR}/api/quarn-client/tests)
  endif()
endif()
