# Helpers shared by every library folder.

set(QUARN_WARNINGS -Wall -Wextra -Wpedantic)
option(QUARN_UNITY "Compile each target's sources in batches of QUARN_UNITY_BATCH" ON)
set(QUARN_UNITY_BATCH 24 CACHE STRING "Sources compiled together in one batch")
if(QUARN_UNITY)
  # A batch's sources count as headers of its own file, so a type of an
  # anonymous namespace used in a test fixture would warn in every batch.
  list(APPEND QUARN_WARNINGS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()
if(QUARN_WERROR)
  list(APPEND QUARN_WARNINGS -Werror)
endif()

# mold links the many test programs several times faster than the default
# linker; without it the default stays.
find_program(QUARN_MOLD mold)
if(QUARN_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

if(QUARN_SANITIZE)
  # Inline members (the standard library's shared_ptr and container code
  # among them) stay inside our programs: exported, an instrumented copy would
  # take the place of the system libraries' own, and its vptr check fails on
  # the objects of libraries built without RTTI, such as WebKit's.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -fvisibility-inlines-hidden)
  add_link_options(-fsanitize=address,undefined)
endif()

# Test and fuzz-replay code is compiled at -Og in the optimised builds: it runs
# briefly and mostly waits on the libraries, which keep their -O2, and the
# test programs are half of what the build compiles (-Og takes a fifth less
# time than -O1 for them).
set(QUARN_TEST_OPTIMISE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)

# GCC collects its garbage whenever its heap has grown by a share of a small
# floor; a floor of 1 GiB lets a compile of ours finish with hardly a
# collection (a tenth less time for 0.2 GiB more memory per compile).
add_compile_options($<$<CXX_COMPILER_ID:GNU>:--param=ggc-min-expand=100>
                    $<$<CXX_COMPILER_ID:GNU>:--param=ggc-min-heapsize=1048576>)

# Test programs whose libraries make RSA profile keys take them from a pool
# kept between runs (crypto/crypto-core/tests/key_pool.cpp).
set(QUARN_KEY_POOL_USERS api_core crypto_cascade quarn_client quarn_app parlora_ui quarn_live)
function(quarn_use_key_pool target)
  if(TARGET crypto_core_test_key_pool)
    target_link_libraries(${target} PRIVATE crypto_core_test_key_pool)
  endif()
endfunction()

# The pool for a program that links one of QUARN_KEY_POOL_USERS.
function(quarn_use_key_pool_for_deps target)
  foreach(dep IN LISTS ARGN)
    if(dep IN_LIST QUARN_KEY_POOL_USERS)
      quarn_use_key_pool(${target})
      return()
    endif()
  endforeach()
endfunction()

# The places tests read (sources, build tree, vectors, npm cache) are in a
# generated header, quarn_test_paths.hpp, rather than on every command line.
configure_file(${CMAKE_CURRENT_LIST_DIR}/quarn_test_paths.hpp.in ${CMAKE_BINARY_DIR}/generated/quarn_test_paths.hpp @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
# A helper the test programs share (the npm reference installs) sits beside
# it, so that no object gains an include path.
configure_file(${CMAKE_CURRENT_LIST_DIR}/quarn_npm_install.hpp ${CMAKE_BINARY_DIR}/generated/quarn_npm_install.hpp COPYONLY)
# So is the rule that a test which cannot run here skips, and fails under CI.
configure_file(${CMAKE_CURRENT_LIST_DIR}/quarn_test_skip.hpp ${CMAKE_BINARY_DIR}/generated/quarn_test_skip.hpp COPYONLY)

# Every test of a folder is weighed when the folder's CMakeLists.txt ends:
# the entries of QUARN_LONG_TESTS start first (COST), those of
# QUARN_BUSY_TESTS take two places of the run (PROCESSORS). A name in either
# list is an entry or a program whose entries are named <program>_<part>.
function(quarn_weigh_directory_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    foreach(name IN LISTS QUARN_LONG_TESTS)
      if(test STREQUAL name OR test MATCHES "^${name}_")
        set_tests_properties(${test} PROPERTIES COST 1000)
      endif()
    endforeach()
    foreach(name IN LISTS QUARN_BUSY_TESTS)
      if(test STREQUAL name OR test MATCHES "^${name}_")
        set_tests_properties(${test} PROPERTIES PROCESSORS 2)
      endif()
    endforeach()
  endforeach()
endfunction()

function(quarn_weigh_tests_later)
  get_property(pending DIRECTORY PROPERTY QUARN_WEIGH_PENDING)
  if(NOT pending)
    set_property(DIRECTORY PROPERTY QUARN_WEIGH_PENDING TRUE)
    cmake_language(DEFER CALL quarn_weigh_directory_tests)
  endif()
endfunction()

# quarn_library(<target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# The target's public headers live in include/<target>/.
function(quarn_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  quarn_weigh_tests_later()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${QUARN_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# quarn_test(<name> LIBRARY <label> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s]
#            [PARTS "<part>|<gtest filter>" ...])
# One GoogleTest program; every test in it carries the library's label. With
# PARTS the program runs as one CTest entry per part, <name>_<part>, so that
# its long cases run side by side.
function(quarn_test name)
  if(NOT QUARN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LIBRARY;TIMEOUT" "SOURCES;DEPS;LABELS;PARTS" ${ARGN})
  quarn_weigh_tests_later()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  quarn_use_key_pool_for_deps(${name} ${ARG_DEPS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(QUARN_SANITIZE)
    # Instrumented code runs several times slower.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  set(entries)
  if(ARG_PARTS)
    foreach(part IN LISTS ARG_PARTS)
      string(REPLACE "|" ";" fields "${part}")
      list(GET fields 0 part_name)
      list(GET fields 1 filter)
      add_test(NAME ${name}_${part_name} COMMAND ${name} --gtest_filter=${filter})
      list(APPEND entries ${name}_${part_name})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(entries ${name})
  endif()
  set_tests_properties(${entries} PROPERTIES
    LABELS "${ARG_LIBRARY};${ARG_LABELS}"
    TIMEOUT ${ARG_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# quarn_bench(<name> SOURCES ... DEPS ... [SMOKE_ARGS ...])
# The test suite's short run sets QUARN_BENCH_SMOKE=1, which a benchmark may
# read to build smaller inputs; SMOKE_ARGS are added to its command line.
function(quarn_bench name)
  if(NOT QUARN_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SMOKE_ARGS" ${ARGN})
  quarn_weigh_tests_later()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QUARN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  # The profiles a benchmark sets up take their keys from the pool too; the
  # benchmarks of the encryption libraries themselves may time key making.
  if(NOT name MATCHES "^crypto_")
    quarn_use_key_pool_for_deps(${name} ${ARG_DEPS})
  endif()
  if(QUARN_TESTS)
    # A short run in the test suite keeps every benchmark working; real
    # measurements run the program by hand.
    add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0.001 ${ARG_SMOKE_ARGS})
    # A measurement that fails is skipped by the benchmark library with the
    # program still ending well; the short run must not pass over it.
    set_tests_properties(${name}_smoke PROPERTIES LABELS "bench" TIMEOUT 900
                         ENVIRONMENT "QUARN_BENCH_SMOKE=1" FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
  endif()
endfunction()

if(QUARN_FUZZ)
  # libstdc++ 12 hides std::expected from clang versions that report pre-C++20
  # concepts, although clang 16 handles the header.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -D__cpp_concepts=202002L -Wno-macro-redefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# quarn_fuzz(<name> SOURCES ... DEPS ...)
# With QUARN_FUZZ a libFuzzer program fuzz_<name>; otherwise, when tests are
# built, the same entry point replays the seed corpus fuzz/corpus/<name> as a test.
function(quarn_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(QUARN_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  elseif(QUARN_TESTS)
    # The replay driver is compiled once for every target.
    if(NOT TARGET quarn_fuzz_replay)
      add_library(quarn_fuzz_replay OBJECT ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_compile_options(quarn_fuzz_replay PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
    endif()
    add_executable(fuzz_${name} ${ARG_SOURCES} $<TARGET_OBJECTS:quarn_fuzz_replay>)
    target_compile_options(fuzz_${name} PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    add_test(NAME fuzz_${name}_replay
             COMMAND fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(fuzz_${name}_replay PROPERTIES LABELS "fuzz" TIMEOUT 300)
  endif()
endfunction()

# Batches: most of a compile is spent reading the same headers and
# instantiating the same templates, so each target's own C++ sources are
# compiled a few at a time in one file that includes them. The batch file
# names its sources by paths relative to itself, so that a second clone of
# the tree hits the compiler cache as the separate sources did.
# quarn_no_unity(<files>...) keeps sources out of every batch: files that a
# test program replaces at link time, or that clash with their neighbours.
function(quarn_no_unity)
  foreach(f IN LISTS ARGN)
    get_filename_component(abs "${f}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY QUARN_NO_UNITY "${abs}")
  endforeach()
endfunction()

function(quarn_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_property(no_unity GLOBAL PROPERTY QUARN_NO_UNITY)
  set(kept)
  set(batched)
  foreach(src IN LISTS sources)
    if(src MATCHES "\\$<" OR NOT src MATCHES "\\.cpp$")
      list(APPEND kept "${src}")
      continue()
    endif()
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${source_dir}")
    # Sources with flags of their own are compiled alone.
    get_source_file_property(defs "${abs}" TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    get_source_file_property(opts "${abs}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(generated "${abs}" TARGET_DIRECTORY ${target} GENERATED)
    # Only the tree's own sources: a build folder may sit inside the tree,
    # and what the build generates does not exist yet when it is configured.
    string(FIND "${abs}" "${CMAKE_SOURCE_DIR}/" in_tree)
    string(FIND "${abs}" "${CMAKE_BINARY_DIR}/" in_build)
    if(NOT in_tree EQUAL 0 OR in_build EQUAL 0 OR generated OR abs IN_LIST no_unity OR defs OR opts)
      list(APPEND kept "${src}")
    else()
      list(APPEND batched "${abs}")
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(unity_dir "${binary_dir}/unity")
  set(files)
  set(content "")
  set(in_batch 0)
  set(index 0)
  foreach(abs IN LISTS batched)
    file(RELATIVE_PATH rel "${unity_dir}" "${abs}")
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL QUARN_UNITY_BATCH)
      file(CONFIGURE OUTPUT "${unity_dir}/${target}_${index}.cpp" CONTENT "${content}")
      list(APPEND files "${unity_dir}/${target}_${index}.cpp")
      math(EXPR index "${index} + 1")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    file(CONFIGURE OUTPUT "${unity_dir}/${target}_${index}.cpp" CONTENT "${content}")
    list(APPEND files "${unity_dir}/${target}_${index}.cpp")
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${files})
endfunction()

function(quarn_unity_directory dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    quarn_unity_target(${target})
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    quarn_unity_directory("${sub}")
  endforeach()
endfunction()
