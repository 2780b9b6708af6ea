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

# The transfer manager between users with real API applications, joined by
# in-memory channels: whole files, cut links, restarts, three contacts and
# hostile frames.
# The 32 MiB road runs as a test of its own beside the others.
if(QUARN_TESTS)
  add_executable(files_transfer_test ${CMAKE_CURRENT_LIST_DIR}/../tests/files/transfer_acceptance_test.cpp)
  target_compile_options(files_transfer_test PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  quarn_use_key_pool(files_transfer_test)
  target_link_libraries(files_transfer_test PRIVATE quarn_client GTest::gtest GTest::gtest_main)
  target_include_directories(files_transfer_test PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
    ${CMAKE_CURRENT_LIST_DIR}/../tests)
  foreach(entry "whole|Transfer.FilesArrive*:Transfer.ATransferCommits*"
                "links|Transfer.ACut*:Transfer.AnOffer*:Transfer.Cancel*"
                "restarts|Transfer.The*Restarts*:Transfer.AFileIsNotLost*"
                "contacts|Transfer.Contacts*:Transfer.Hostile*"
                "records|Transfer.Refused*:Transfer.Resume*:Transfer.TheOverlay*:Transfer.ASendAnOlder*")
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 filter)
    add_test(NAME files_transfer_${name} COMMAND files_transfer_test --gtest_filter=${filter})
    set_tests_properties(files_transfer_${name} PROPERTIES LABELS "quarn_client" TIMEOUT 600)
  endforeach()
endif()

# A 32 MiB transfer over a channel paced in real time against plain
# stop-and-wait over the same channel.
if(QUARN_BENCH)
  quarn_bench(quarn_client_transfer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/transfer_bench.cpp
    DEPS quarn_client GTest::gtest)
  if(TARGET quarn_client_transfer_bench)
    target_include_directories(quarn_client_transfer_bench PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
      ${CMAKE_CURRENT_LIST_DIR}/../tests)
  endif()
endif()

# Transfer tests over the pipe and over native data channels in a network
# namespace the test makes (the native half needs root).
if(QUARN_TESTS)
  pkg_check_modules(QUARN_FILES_ZLIB REQUIRED IMPORTED_TARGET zlib)
  function(files_both_links_program target entry source)
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/../tests/files/${source})
    target_compile_options(${target} PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
    quarn_use_key_pool(${target})
    target_link_libraries(${target} PRIVATE quarn_client PkgConfig::QUARN_FILES_ZLIB GTest::gtest GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
      ${CMAKE_CURRENT_LIST_DIR}/../tests ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
    add_test(NAME ${entry} COMMAND ${target})
    set_tests_properties(${entry} PROPERTIES LABELS "quarn_client" TIMEOUT 600)
  endfunction()
  # The same road as files_transfer_test's.
  files_both_links_program(files_transfer_links_test files_transfer_both_links transfer_links_test.cpp)
  # Crashes, hostile peers and stalls.
  files_both_links_program(files_transfer_faults_test files_transfer_faults transfer_faults_test.cpp)
endif()

# A file acknowledged is a file kept: two processes of a files peer (a real
# API application and the transfer manager each) over native data channels
# in a network namespace the test makes; the receiver is killed right after
# its last acknowledgement (needs root).
if(QUARN_TESTS)
  add_executable(files_transfer_peer ${CMAKE_CURRENT_LIST_DIR}/../tests/files/crash/files_peer.cpp)
  target_compile_options(files_transfer_peer PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  quarn_use_key_pool(files_transfer_peer)
  target_link_libraries(files_transfer_peer PRIVATE quarn_client OpenSSL::Crypto)

  add_executable(files_transfer_crash_test ${CMAKE_CURRENT_LIST_DIR}/../tests/files/crash/receiver_crash_test.cpp)
  target_compile_options(files_transfer_crash_test PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  target_include_directories(files_transfer_crash_test PRIVATE ${CMAKE_SOURCE_DIR}/webrtc/webrtc-core/tests/link)
  target_link_libraries(files_transfer_crash_test PRIVATE support PkgConfig::QUARN_FILES_ZLIB OpenSSL::Crypto
    GTest::gtest GTest::gtest_main)
  target_compile_definitions(files_transfer_crash_test PRIVATE
    QUARN_FILES_PEER_PROGRAM="$<TARGET_FILE:files_transfer_peer>")
  add_dependencies(files_transfer_crash_test files_transfer_peer)
  add_test(NAME files_transfer_crash COMMAND files_transfer_crash_test)
  set_tests_properties(files_transfer_crash PROPERTIES LABELS "quarn_client" TIMEOUT 600)
endif()
