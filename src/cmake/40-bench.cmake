# The snapshot refresh of the page against the requests it makes.
quarn_bench(quarn_app_refresh_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/refresh_bench.cpp DEPS quarn_app)
if(TARGET quarn_app_refresh_bench)
  target_include_directories(quarn_app_refresh_bench PRIVATE ${CMAKE_SOURCE_DIR}/parlora-ui/bench)
endif()
# Merging another device's mailbox against git carrying the merged tree.
quarn_bench(quarn_app_device_merge_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/device_merge_bench.cpp DEPS quarn_app)
if(TARGET quarn_app_device_merge_bench)
  target_include_directories(quarn_app_device_merge_bench PRIVATE ${CMAKE_SOURCE_DIR}/parlora-ui/bench)
endif()
# The open contact screen after a rotation or live change against its key
# panel alone.
quarn_bench(quarn_app_contact_screen_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/contact_screen_bench.cpp DEPS quarn_app)
if(TARGET quarn_app_contact_screen_bench)
  target_include_directories(quarn_app_contact_screen_bench PRIVATE ${CMAKE_SOURCE_DIR}/parlora-ui/bench)
endif()
# Start to first painted frame against a bare web view with the same
# stylesheet. Both open windows: the smoke run in the test suite has an X
# server of its own.
if(NOT QUARN_BENCH)
  return()
endif()
pkg_check_modules(QUARN_APP_BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_executable(quarn_app_bare_view ${CMAKE_CURRENT_SOURCE_DIR}/bench/bare_view.cpp)
target_compile_options(quarn_app_bare_view PRIVATE ${QUARN_WARNINGS})
target_link_libraries(quarn_app_bare_view PRIVATE quarn_app PkgConfig::QUARN_APP_BENCH_WEBKIT)
add_executable(quarn_app_startup_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/startup_bench.cpp)
target_compile_options(quarn_app_startup_bench PRIVATE ${QUARN_WARNINGS})
target_link_libraries(quarn_app_startup_bench PRIVATE benchmark::benchmark)
add_dependencies(quarn_app_startup_bench quarn quarn_app_bare_view)
target_compile_definitions(quarn_app_startup_bench PRIVATE
  QUARN_PROGRAM="$<TARGET_FILE:quarn>" QUARN_BARE_VIEW="$<TARGET_FILE:quarn_app_bare_view>")
if(QUARN_TESTS AND QUARN_XVFB)
  add_test(NAME quarn_app_startup_bench_smoke
           COMMAND ${QUARN_OWN_X_SERVER} 1280x800x24 $<TARGET_FILE:quarn_app_startup_bench>)
  set_tests_properties(quarn_app_startup_bench_smoke PROPERTIES LABELS "bench;display" TIMEOUT 300
                       ENVIRONMENT "QUARN_BENCH_SMOKE=1")
endif()

# A keystroke in the chat page's composer over a long and a short thread,
# on the in-memory page.
quarn_bench(quarn_app_chat_page_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/chat_page_bench.cpp DEPS quarn_app)
if(TARGET quarn_app_chat_page_bench)
  target_include_directories(quarn_app_chat_page_bench PRIVATE ${CMAKE_SOURCE_DIR}/parlora-ui/bench)
endif()

# The same keystroke in a real window, and opening a chat of 10 000 and of
# 100 000 messages against one of 100, timed in the page with the loop
# running; the program starts an X server of its own (or reports itself
# skipped without Xvfb).
quarn_bench(quarn_app_chat_window_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/chat_window_bench.cpp
            DEPS quarn_app PkgConfig::QUARN_APP_BENCH_WEBKIT)
if(TARGET quarn_app_chat_window_bench)
  target_include_directories(quarn_app_chat_window_bench PRIVATE ${CMAKE_SOURCE_DIR}/parlora-ui/bench
                             ${CMAKE_SOURCE_DIR}/webview-host/tests)
  quarn_assets_beside(quarn_app_chat_window_bench)
endif()
if(TEST quarn_app_chat_window_bench_smoke)
  set_tests_properties(quarn_app_chat_window_bench_smoke PROPERTIES LABELS "bench;display" TIMEOUT 300
                       SKIP_RETURN_CODE 77)
endif()

# The local AI through the real host: Enter to the first reply piece, a
# cached load, and a streamed piece into a long chat, each against its base.
quarn_bench(quarn_app_ai_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/ai_bench.cpp
            DEPS quarn_app inference_test_oracle)
if(TARGET quarn_app_ai_bench)
  target_include_directories(quarn_app_ai_bench PRIVATE ${CMAKE_SOURCE_DIR}/parlora-ui/bench
                             ${CMAKE_SOURCE_DIR}/ai/ai-core/tests)
endif()
# The drive volume's listing and the explorer's load against the bare entry
# listing on the same store.
quarn_bench(quarn_app_drive_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/drive_bench.cpp DEPS quarn_app)
if(TARGET quarn_app_drive_bench)
  target_include_directories(quarn_app_drive_bench PRIVATE ${CMAKE_SOURCE_DIR}/parlora-ui/bench)
endif()

# An embedded app's 1 MiB write and read through the drive bridge in the
# built program's window against the volume's own, in turns; the program
# starts an X server of its own for the program (or reports itself skipped
# without Xvfb and WebKitWebDriver).
pkg_check_modules(QUARN_APP_BENCH_CURL IMPORTED_TARGET libcurl)
if(QUARN_APP_BENCH_CURL_FOUND)
  quarn_bench(quarn_app_drive_window_bench
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/drive_window_bench.cpp
                      ${CMAKE_CURRENT_SOURCE_DIR}/tests/display/webdriver.cpp
              DEPS quarn_app PkgConfig::QUARN_APP_BENCH_CURL)
endif()
if(TARGET quarn_app_drive_window_bench)
  add_dependencies(quarn_app_drive_window_bench quarn)
  target_include_directories(quarn_app_drive_window_bench PRIVATE ${CMAKE_SOURCE_DIR}/parlora-ui/bench
                             ${CMAKE_CURRENT_SOURCE_DIR}/tests/display ${CMAKE_SOURCE_DIR}/webview-host/tests)
  target_compile_definitions(quarn_app_drive_window_bench PRIVATE
    QUARN_PROGRAM="$<TARGET_FILE:quarn>" QUARN_BUILT_DIR="$<TARGET_FILE_DIR:quarn>")
endif()
if(TEST quarn_app_drive_window_bench_smoke)
  set_tests_properties(quarn_app_drive_window_bench_smoke PROPERTIES LABELS "bench;display" TIMEOUT 600
                       SKIP_RETURN_CODE 77)
endif()

# Tor started by the program after a login against a bare tor daemon with
# its onion, both on a private tor network on 127.0.0.1 that the program
# starts and ends by pid. The network takes most of a minute to come up, so
# there is no short run in the test suite; it is run by hand.
add_executable(quarn_app_tor_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/tor_bench.cpp)
target_compile_options(quarn_app_tor_bench PRIVATE ${QUARN_WARNINGS})
target_link_libraries(quarn_app_tor_bench PRIVATE quarn_app benchmark::benchmark)
target_include_directories(quarn_app_tor_bench PRIVATE ${CMAKE_SOURCE_DIR}/parlora-ui/bench
                           ${CMAKE_SOURCE_DIR}/tor/tor-core/tests)
