# Fuzz entry points for what the core reads from outside: bundles, compact
# codes, and the SDP and candidate checks. Sources and seed corpora live in
# the top fuzz/ folder.
quarn_fuzz(webrtc_core_bundle_json SOURCES ${CMAKE_SOURCE_DIR}/fuzz/webrtc_core_bundle_json.cpp DEPS webrtc_core)
quarn_fuzz(webrtc_core_qr_decode SOURCES ${CMAKE_SOURCE_DIR}/fuzz/webrtc_core_qr_decode.cpp DEPS webrtc_core)
quarn_fuzz(webrtc_core_remote_checks SOURCES ${CMAKE_SOURCE_DIR}/fuzz/webrtc_core_remote_checks.cpp DEPS webrtc_core)
if(TARGET fuzz_webrtc_core_qr_decode)
  target_include_directories(fuzz_webrtc_core_qr_decode PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
