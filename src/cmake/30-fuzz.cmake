# Interface addresses come from history entries and from links made of
# contacts' texts.
quarn_fuzz(quarn_app_route SOURCES ${CMAKE_SOURCE_DIR}/fuzz/quarn_app_route.cpp DEPS quarn_app)
# The remembered mailbox folders are read from a file the user may edit.
quarn_fuzz(quarn_app_profiles SOURCES ${CMAKE_SOURCE_DIR}/fuzz/quarn_app_profiles.cpp DEPS quarn_app)
# The drive: bridge requests from embedded apps' pages, entries synced from
# other devices, and chat files' data URLs.
quarn_fuzz(quarn_app_drive_bridge SOURCES ${CMAKE_SOURCE_DIR}/fuzz/quarn_app_drive_bridge.cpp DEPS quarn_app)
quarn_fuzz(quarn_app_drive_entries SOURCES ${CMAKE_SOURCE_DIR}/fuzz/quarn_app_drive_entries.cpp DEPS quarn_app)
quarn_fuzz(quarn_app_drive_data_url SOURCES ${CMAKE_SOURCE_DIR}/fuzz/quarn_app_drive_data_url.cpp DEPS quarn_app)
# Device pairing: parts, frames and reactions from the other device.
quarn_fuzz(quarn_app_device_frames SOURCES ${CMAKE_SOURCE_DIR}/fuzz/quarn_app_device_frames.cpp DEPS quarn_app)
# Pairing codes pasted or scanned into either pairing tab.
quarn_fuzz(quarn_app_pairing_codes SOURCES ${CMAKE_SOURCE_DIR}/fuzz/quarn_app_pairing_codes.cpp DEPS quarn_app)
if(TARGET fuzz_quarn_app_pairing_codes)
  target_include_directories(fuzz_quarn_app_pairing_codes PRIVATE ${CMAKE_SOURCE_DIR}/api/quarn-client/tests)
endif()
