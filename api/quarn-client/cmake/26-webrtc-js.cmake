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
