# Peer frames and pairing bundles arrive from peers and pastes: fuzz entry
# points for their readers, and the frame codec's benchmark against a general
# JSON library.
quarn_fuzz(webrtc_core_chat_frame SOURCES ${CMAKE_SOURCE_DIR}/fuzz/webrtc_core_chat_frame.cpp DEPS webrtc_core)
quarn_fuzz(webrtc_core_onion_pair SOURCES ${CMAKE_SOURCE_DIR}/fuzz/webrtc_core_onion_pair.cpp DEPS webrtc_core)

if(QUARN_BENCH)
  find_package(nlohmann_json REQUIRED)
  quarn_bench(webrtc_core_frames_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/chat_frame_bench.cpp
              DEPS webrtc_core nlohmann_json::nlohmann_json)
endif()
