# A live text from the send action to the receiver's interface state
# against its bare pieces, on the real engine in a network namespace (needs
# root).
if(QUARN_BENCH)
  quarn_bench(quarn_live_chat_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/live_chat_bench.cpp
    DEPS quarn_live GTest::gtest PkgConfig::QUARN_LIVE_ZLIB)
  if(TARGET quarn_live_chat_bench)
    target_include_directories(quarn_live_chat_bench PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
      ${CMAKE_SOURCE_DIR}/api/quarn-client/tests ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
  endif()
endif()
# A file from the attach action to the receiver's stored message against raw
# sends of its bytes over the same link, on the real engine in a network
# namespace (needs root).
if(QUARN_BENCH)
  quarn_bench(quarn_live_file_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/live_file_bench.cpp
    DEPS quarn_live GTest::gtest PkgConfig::QUARN_LIVE_ZLIB)
  if(TARGET quarn_live_file_bench)
    target_include_directories(quarn_live_file_bench PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
      ${CMAKE_SOURCE_DIR}/api/quarn-client/tests ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
  endif()
endif()
