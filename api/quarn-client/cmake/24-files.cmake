# Live file transfer against real API applications over bare-repository
# mailboxes: what sealing a file really gives, so the receiver's bound on an
# offer's announced length never refuses a genuine transfer.
if(QUARN_TESTS)
  quarn_test(files_seal_test LIBRARY quarn_client
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/files/seal_bound_test.cpp
    DEPS api_core webrtc_core TIMEOUT 600)
  if(TARGET files_seal_test)
    target_include_directories(files_seal_test PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests)
  endif()
endif()
