# The facade's modules: the API thread and handle, the typed operations, the
# snapshot adapter and sent-message cache, the drive client, proxy frames and
# the local session files.
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(quarn_client PUBLIC parlora_ui_core ui_runtime crypto_core git_core
  PRIVATE OpenSSL::Crypto)

if(TARGET quarn_client_tests)
  set_tests_properties(quarn_client_tests PROPERTIES TIMEOUT 600)
  target_include_directories(quarn_client_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/api/api-core/tests)
endif()

set(QUARN_CLIENT_BENCHES ${CMAKE_CURRENT_LIST_DIR}/../bench/facade_bench.cpp)
foreach(src IN LISTS QUARN_CLIENT_BENCHES)
  get_filename_component(name ${src} NAME_WE)
  quarn_bench(quarn_client_${name} SOURCES ${src} DEPS quarn_client)
  if(TARGET quarn_client_${name})
    target_include_directories(quarn_client_${name} PRIVATE ${CMAKE_SOURCE_DIR}/api/api-core/tests
      ${CMAKE_SOURCE_DIR}/api/api-core/bench ${CMAKE_CURRENT_LIST_DIR}/../tests)
  endif()
endforeach()

foreach(name quarn_client_proxy_frames quarn_client_saved_connect quarn_client_snapshot_adapter)
  if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
    quarn_fuzz(${name} SOURCES ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp DEPS quarn_client)
  endif()
endforeach()
