# Fuzz entry points for what the core reads from outside: bundles, compact
# codes, and the SDP and candidate checks. Sources and seed corpora live in
# the top fuzz/ folder.
quarn_fuzz(webrtc_core_bundle_json SOURCES ${CMAKE_SOURCE_DIR}/fuzz/webrtc_core_bundle_json.cpp DEPS webrtc_core)
quarn_fuzz(webrtc_core_qr_decode SOURCES ${CMAKE_SOURCE_DIR}/fuzz/webrtc_core_qr_decode.cpp DEPS webrtc_core)
