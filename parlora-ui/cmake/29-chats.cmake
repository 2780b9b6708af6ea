# The chats section's screens: list, conversation, composers, attachments
# and the attachments page, tested on the in-memory page (with the
# stylesheet class check) and, under Xvfb, in the real web view.
if(NOT TARGET ui_runtime OR NOT TARGET parlora_ui)
  return()
endif()
file(GLOB PARLORA_UI_CHATS_TESTS CONFIGURE_DEPENDS ${PARLORA_UI_DIR}/tests/chats/*_test.cpp)
if(PARLORA_UI_CHATS_TESTS)
  quarn_test(parlora_ui_chats_tests LIBRARY parlora_ui
             SOURCES ${PARLORA_UI_CHATS_TESTS} ${PARLORA_UI_TEST_KIT}
                     ${PARLORA_UI_STYLESHEET_CHECK}
             DEPS parlora_ui TIMEOUT 120)
  if(TARGET parlora_ui_chats_tests)
    target_include_directories(parlora_ui_chats_tests PRIVATE ${PARLORA_UI_DIR}/tests/components
                               ${PARLORA_UI_DIR}/tests/core)
  endif()
endif()

# The two-user road: the chat screens over the client facade and real
# mailboxes (bare repositories), sharing the facade's road fixture.
set(PARLORA_UI_ROAD_TEST ${PARLORA_UI_DIR}/tests/road/chat_road_test.cpp)
if(EXISTS ${CMAKE_SOURCE_DIR}/api/quarn-client/CMakeLists.txt AND EXISTS ${PARLORA_UI_ROAD_TEST})
  quarn_test(parlora_ui_chat_road_tests LIBRARY parlora_ui
             SOURCES ${PARLORA_UI_ROAD_TEST} ${PARLORA_UI_TEST_KIT}
             DEPS parlora_ui quarn_client TIMEOUT 300)
  if(TARGET parlora_ui_chat_road_tests)
    target_include_directories(parlora_ui_chat_road_tests PRIVATE ${PARLORA_UI_DIR}/tests/components
                               ${CMAKE_SOURCE_DIR}/api/api-core/tests ${CMAKE_SOURCE_DIR}/api/quarn-client/tests)
  endif()
endif()

# The chat screens in the real web view, under a server of their own.
set(PARLORA_UI_CHAT_DISPLAY_TEST ${PARLORA_UI_DIR}/tests/chat_display/chat_window_test.cpp)
if(QUARN_TESTS AND TARGET webview_host AND QUARN_XVFB AND EXISTS ${PARLORA_UI_CHAT_DISPLAY_TEST})
  add_executable(parlora_ui_chat_display_tests ${PARLORA_UI_CHAT_DISPLAY_TEST} ${PARLORA_UI_TEST_KIT})
  target_compile_options(parlora_ui_chat_display_tests PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  target_link_libraries(parlora_ui_chat_display_tests PRIVATE parlora_ui webview_host PkgConfig::PARLORA_UI_GTK
                        PkgConfig::PARLORA_UI_WEBKIT GTest::gtest GTest::gtest_main)
  target_include_directories(parlora_ui_chat_display_tests PRIVATE ${PARLORA_UI_DIR}/tests/components
                           ${CMAKE_SOURCE_DIR}/webview-host/tests)
  add_dependencies(parlora_ui_chat_display_tests parlora_ui_stylesheet)
  # The host serves /assets/ from the folder beside the program.
  add_custom_command(TARGET parlora_ui_chat_display_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_BINARY_DIR}/assets
            $<TARGET_FILE_DIR:parlora_ui_chat_display_tests>/assets
    VERBATIM)
  add_test(NAME parlora_ui_chat_display_tests
           COMMAND ${QUARN_OWN_X_SERVER} 1280x1024x24 $<TARGET_FILE:parlora_ui_chat_display_tests>)
  set_tests_properties(parlora_ui_chat_display_tests PROPERTIES LABELS "parlora_ui;display" TIMEOUT 300)
endif()

# The thread at 10 000 messages: first render, append, empty refresh and a
# keystroke, each printed against its goal.
quarn_bench(parlora_ui_chat_thread_bench SOURCES ${PARLORA_UI_DIR}/bench/chat_thread_bench.cpp DEPS parlora_ui)
if(TARGET parlora_ui_chat_thread_bench)
  target_compile_options(parlora_ui_chat_thread_bench PRIVATE -Wno-missing-field-initializers)
endif()
