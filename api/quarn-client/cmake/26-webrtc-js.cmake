# The page's WebRTC helper, published among the page's assets, and the test
# programs of the facade's script path.
quarn_assets(quarn_client HEADER quarn_client_assets.hpp NAMESPACE quarn_client::assets
  FILES assets/webrtc-peer.js)

# The bridge on the runtime's virtual clock with a scripted page, and a
# native engine that cannot start (the program empties GStreamer's plugin
# path).
quarn_test(quarn_client_webrtc_js_tests LIBRARY quarn_client
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/webrtc_js/scripted_test.cpp
  DEPS quarn_client
  TIMEOUT 120)

# The script path in the real web view under an X server of the program's
# own, on pages with a recording stub of the helper and with the real one.
if(QUARN_TESTS)
  quarn_test(quarn_client_webrtc_js_display_tests LIBRARY quarn_client
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/webrtc_js/script_path_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../tests/webrtc_js/display_main.cpp
    DEPS quarn_client webview_host
    LABELS display
    TIMEOUT 300)
  if(TARGET quarn_client_webrtc_js_display_tests)
    target_include_directories(quarn_client_webrtc_js_display_tests PRIVATE ${CMAKE_SOURCE_DIR}/webview-host/tests)
    target_compile_definitions(quarn_client_webrtc_js_display_tests PRIVATE QUARN_ASSETS_DIR="${QUARN_ASSETS_DIR}")
  endif()
endif()

# The helper in node with npm werift against a process on the native engine,
# in a network namespace the test makes.
if(QUARN_TESTS)
  quarn_test(quarn_client_webrtc_js_interop_tests LIBRARY quarn_client
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/webrtc_js/helper_interop_test.cpp
    DEPS quarn_client
    LABELS interop
    TIMEOUT 240)
  if(TARGET quarn_client_webrtc_js_interop_tests)
    target_include_directories(quarn_client_webrtc_js_interop_tests PRIVATE
      ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
    target_link_libraries(quarn_client_webrtc_js_interop_tests PRIVATE ZLIB::ZLIB)
    target_compile_definitions(quarn_client_webrtc_js_interop_tests PRIVATE
      QUARN_WEBRTC_PEER_PROGRAM="$<TARGET_FILE:quarn_client_webrtc_peer>")
    add_dependencies(quarn_client_webrtc_js_interop_tests quarn_client_webrtc_peer)
  endif()
endif()

# The application road: a real window on the native engine and a second,
# windowless facade process, in a network namespace with its own X server.
if(QUARN_TESTS)
  add_executable(quarn_client_webrtc_js_peer ${CMAKE_CURRENT_LIST_DIR}/../tests/webrtc_js/facade_peer.cpp)
  target_compile_options(quarn_client_webrtc_js_peer PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  quarn_use_key_pool(quarn_client_webrtc_js_peer)
  target_include_directories(quarn_client_webrtc_js_peer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
  target_link_libraries(quarn_client_webrtc_js_peer PRIVATE quarn_client)

  quarn_test(quarn_client_webrtc_js_road_tests LIBRARY quarn_client
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/webrtc_js/road_test.cpp
    DEPS quarn_client webview_host
    LABELS display
    TIMEOUT 180)
  if(TARGET quarn_client_webrtc_js_road_tests)
    target_include_directories(quarn_client_webrtc_js_road_tests PRIVATE
      ${CMAKE_SOURCE_DIR}/webview-host/tests ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
    target_link_libraries(quarn_client_webrtc_js_road_tests PRIVATE ZLIB::ZLIB)
    target_compile_definitions(quarn_client_webrtc_js_road_tests PRIVATE
      QUARN_ASSETS_DIR="${QUARN_ASSETS_DIR}"
      QUARN_FACADE_PEER_PROGRAM="$<TARGET_FILE:quarn_client_webrtc_js_peer>")
    add_dependencies(quarn_client_webrtc_js_road_tests quarn_client_webrtc_js_peer)
  endif()
endif()

# The facade's costs: an evaluation against the bare document evaluation
# (own X server), and a send plus drain against the native operations (in a
# network namespace; needs root).
if(QUARN_BENCH)
  find_package(ZLIB REQUIRED)
  quarn_bench(quarn_client_webrtc_js_eval_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/webrtc_js_eval_bench.cpp
    DEPS quarn_client webview_host GTest::gtest)
  target_include_directories(quarn_client_webrtc_js_eval_bench PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../tests/webrtc_js ${CMAKE_SOURCE_DIR}/webview-host/tests)
  quarn_bench(quarn_client_webrtc_js_send_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/webrtc_js_send_bench.cpp
    DEPS quarn_client ZLIB::ZLIB)
  target_include_directories(quarn_client_webrtc_js_send_bench PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../tests ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
endif()
