# The Markdown view of assistant answers: md4c's event walk into elements,
# fenced code coloured by the code highlighter. md4c's own HTML renderer is
# only an oracle for the tests and a yardstick for the benchmarks.
if(NOT TARGET parlora_ui OR NOT TARGET ui_runtime OR NOT TARGET code_highlight)
  return()
endif()
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
target_link_libraries(parlora_ui PRIVATE PkgConfig::MD4C code_highlight)

file(GLOB PARLORA_UI_MARKDOWN_TESTS CONFIGURE_DEPENDS ${PARLORA_UI_DIR}/tests/markdown/*_test.cpp)
list(FILTER PARLORA_UI_MARKDOWN_TESTS EXCLUDE REGEX "/commonmark_diff_test\\.cpp$")
if(PARLORA_UI_MARKDOWN_TESTS)
  quarn_test(parlora_ui_markdown_tests LIBRARY parlora_ui
             SOURCES ${PARLORA_UI_MARKDOWN_TESTS} ${PARLORA_UI_DIR}/tests/markdown/tree.cpp
             DEPS parlora_ui code_highlight TIMEOUT 120)
  if(TARGET parlora_ui_markdown_tests)
    target_include_directories(parlora_ui_markdown_tests PRIVATE ${PARLORA_UI_DIR}/src ${PARLORA_UI_DIR}/tests/markdown)
  endif()
endif()

if(QUARN_TESTS)
  pkg_check_modules(MD4C_HTML REQUIRED IMPORTED_TARGET md4c-html)
  # The CommonMark examples come from the npm package, installed by the test
  # itself into the npm cache outside the tree.
  find_program(PARLORA_UI_NPM_FOR_TESTS npm REQUIRED)
  quarn_test(parlora_ui_markdown_interop_tests LIBRARY parlora_ui LABELS interop
             SOURCES ${PARLORA_UI_DIR}/tests/markdown/commonmark_diff_test.cpp ${PARLORA_UI_DIR}/tests/markdown/tree.cpp
             DEPS parlora_ui PkgConfig::MD4C_HTML PkgConfig::MD4C TIMEOUT 300)
  if(TARGET parlora_ui_markdown_interop_tests)
    target_include_directories(parlora_ui_markdown_interop_tests PRIVATE ${PARLORA_UI_DIR}/tests/markdown)
    target_compile_definitions(parlora_ui_markdown_interop_tests PRIVATE QUARN_NPM="${PARLORA_UI_NPM_FOR_TESTS}")
  endif()
endif()

if(QUARN_BENCH)
  pkg_check_modules(MD4C_HTML_BENCH REQUIRED IMPORTED_TARGET md4c-html)
  quarn_bench(parlora_ui_markdown_bench SOURCES ${PARLORA_UI_DIR}/bench/markdown_bench.cpp
              DEPS parlora_ui code_highlight PkgConfig::MD4C_HTML_BENCH PkgConfig::MD4C)
endif()

quarn_fuzz(parlora_ui_markdown SOURCES ${CMAKE_SOURCE_DIR}/fuzz/parlora_ui_markdown.cpp DEPS parlora_ui)
