# The intake's batch reader and classifier, and the readers of signaling
# rows and contact records, over what peers may send.
quarn_fuzz(quarn_live_intake SOURCES ${CMAKE_SOURCE_DIR}/fuzz/quarn_live_intake.cpp DEPS quarn_live)
quarn_fuzz(quarn_live_records SOURCES ${CMAKE_SOURCE_DIR}/fuzz/quarn_live_records.cpp DEPS quarn_live)
