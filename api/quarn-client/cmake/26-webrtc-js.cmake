# The page's WebRTC helper, published among the page's assets, and the test
# programs of the facade's script path.
quarn_assets(quarn_client HEADER quarn_client_assets.hpp NAMESPACE quarn_client::assets
  FILES assets/webrtc-peer.js)
