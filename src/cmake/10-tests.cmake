# The program's tests on the in-memory page, with the interface library's
# test page kit and its check that every rendered class has a rule in the
# compiled stylesheet.
set(QUARN_APP_KIT_DIR ${CMAKE_SOURCE_DIR}/parlora-ui/tests/components)
# The check against the program's own stylesheet, compiled once for every
# program that takes it; the page kit is the interface library's.
if(QUARN_TESTS)
  add_library(quarn_app_stylesheet_check OBJECT ${QUARN_APP_KIT_DIR}/stylesheet_test.cpp)
  target_compile_options(quarn_app_stylesheet_check PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  target_link_libraries(quarn_app_stylesheet_check PRIVATE parlora_ui GTest::gtest)
  target_compile_definitions(quarn_app_stylesheet_check PRIVATE PARLORA_UI_CSS_PATH="${QUARN_APP_CSS}")
  set(QUARN_APP_TEST_KIT $<TARGET_OBJECTS:parlora_ui_test_kit>)
  set(QUARN_APP_STYLESHEET_CHECK $<TARGET_OBJECTS:quarn_app_stylesheet_check>)
endif()
quarn_test(quarn_app_tests LIBRARY quarn_app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/route_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/app_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/host_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/download_notice_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/own_sync_test.cpp
          ${QUARN_APP_TEST_KIT} ${QUARN_APP_STYLESHEET_CHECK}
  DEPS quarn_app TIMEOUT 600)
if(TARGET quarn_app_tests)
  # The tests' own home and data folder, so the session files never reach the user's.
  target_include_directories(quarn_app_tests PRIVATE ${QUARN_APP_KIT_DIR} ${CMAKE_SOURCE_DIR}/api/api-core/tests)
endif()

# The chat page, on the in-memory page and against real API applications
# logged in on bare repositories (the facade's road harness). The chat of
# two thousand filed messages, sealed one row at a time as they are read,
# runs as an entry of its own beside the rest.
quarn_test(quarn_app_chat_tests LIBRARY quarn_app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/chat_page_test.cpp ${QUARN_APP_TEST_KIT}
          ${QUARN_APP_STYLESHEET_CHECK}
  DEPS quarn_app TIMEOUT 600
  PARTS "main|-*TwoThousand*" "thousands|*TwoThousand*")
if(TARGET quarn_app_chat_tests)
  target_include_directories(quarn_app_chat_tests PRIVATE ${QUARN_APP_KIT_DIR}
    ${CMAKE_SOURCE_DIR}/api/api-core/tests ${CMAKE_SOURCE_DIR}/api/quarn-client/tests)
endif()

# The AI host over the real sessions, with models served by an HTTP server
# of the test on 127.0.0.1.
quarn_test(quarn_app_ai_tests LIBRARY quarn_app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ai_host_test.cpp ${CMAKE_SOURCE_DIR}/ai/ai-core/tests/serve.cpp
          ${QUARN_APP_TEST_KIT} ${QUARN_APP_STYLESHEET_CHECK}
  DEPS quarn_app inference_test_oracle ai_core_image_made TIMEOUT 300)
if(TARGET quarn_app_ai_tests)
  target_include_directories(quarn_app_ai_tests PRIVATE ${QUARN_APP_KIT_DIR} ${CMAKE_SOURCE_DIR}/ai/ai-core/tests)
endif()
# The drive: its volume, client calls, bridge and page tasks against real API
# applications logged in on bare repositories; the one case at the real
# content-addressed bound runs as an entry of its own.
quarn_test(quarn_app_drive_tests LIBRARY quarn_app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/drive_volume_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/drive_client_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/drive_bridge_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/drive_page_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/unsaved_work_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/conflict_notice_test.cpp
          ${QUARN_APP_TEST_KIT} ${QUARN_APP_STYLESHEET_CHECK}
  DEPS quarn_app TIMEOUT 300
  PARTS "main|-*Slow*" "slow|*Slow*")
if(TARGET quarn_app_drive_tests)
  target_include_directories(quarn_app_drive_tests PRIVATE ${QUARN_APP_KIT_DIR}
    ${CMAKE_SOURCE_DIR}/api/api-core/tests ${CMAKE_SOURCE_DIR}/api/quarn-client/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  # The program's folder, for what it serves from beside itself.
  add_dependencies(quarn_app_drive_tests quarn)
  target_compile_definitions(quarn_app_drive_tests PRIVATE QUARN_BUILT_DIR="$<TARGET_FILE_DIR:quarn>")
endif()
