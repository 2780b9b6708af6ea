# The pieces of the interface library beyond the plain state: its benchmarks
# and fuzz targets (on parlora_ui_core alone), the build-time stylesheet and
# icon table, and the controls on the UI runtime.

set(PARLORA_UI_DIR ${CMAKE_CURRENT_LIST_DIR}/..)

if(TARGET parlora_ui_core)
  quarn_bench(parlora_ui_state_bench SOURCES ${PARLORA_UI_DIR}/bench/state_bench.cpp DEPS parlora_ui_core)
  quarn_fuzz(parlora_ui_urls SOURCES ${CMAKE_SOURCE_DIR}/fuzz/parlora_ui_urls.cpp DEPS parlora_ui_core)
  quarn_fuzz(parlora_ui_labels SOURCES ${CMAKE_SOURCE_DIR}/fuzz/parlora_ui_labels.cpp DEPS parlora_ui_core)
endif()

# --- Build-time npm tools, pinned by parlora-ui/package-lock.json and installed
# into the build tree (never the sources), with npm's download cache beside
# the test oracles' cache.
find_program(PARLORA_UI_NPM npm REQUIRED)
find_program(PARLORA_UI_NODE node REQUIRED)
find_program(PARLORA_UI_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(PARLORA_UI_NPM_DIR ${CMAKE_BINARY_DIR}/parlora-ui-npm)
set(PARLORA_UI_NPM_STAMP ${PARLORA_UI_NPM_DIR}/installed.stamp)
add_custom_command(
  OUTPUT ${PARLORA_UI_NPM_STAMP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PARLORA_UI_NPM_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${PARLORA_UI_DIR}/package.json ${PARLORA_UI_DIR}/package-lock.json ${PARLORA_UI_NPM_DIR}
  COMMAND ${PARLORA_UI_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
          --cache ${QUARN_NPM_CACHE}/npm-cache
  COMMAND ${CMAKE_COMMAND} -E touch ${PARLORA_UI_NPM_STAMP}
  WORKING_DIRECTORY ${PARLORA_UI_NPM_DIR}
  DEPENDS ${PARLORA_UI_DIR}/package.json ${PARLORA_UI_DIR}/package-lock.json
  COMMENT "Installing the interface's pinned build tools (npm ci)"
  VERBATIM)

# --- The stylesheet: every utility class that a source names, compiled into
# one file that the page links.
file(GLOB_RECURSE PARLORA_UI_CLASS_SOURCES CONFIGURE_DEPENDS
  ${PARLORA_UI_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/office/*.cpp)
set(PARLORA_UI_ASSET_DIR ${CMAKE_BINARY_DIR}/parlora-ui-assets)
set(PARLORA_UI_CSS ${PARLORA_UI_ASSET_DIR}/app.css)
add_custom_command(
  OUTPUT ${PARLORA_UI_CSS}
  COMMAND ${PARLORA_UI_NODE} ${PARLORA_UI_NPM_DIR}/node_modules/tailwindcss/lib/cli.js
          -c ${PARLORA_UI_DIR}/styles/tailwind.config.js -i ${PARLORA_UI_DIR}/styles/input.css
          -o ${PARLORA_UI_CSS} --minify
  DEPENDS ${PARLORA_UI_NPM_STAMP} ${PARLORA_UI_DIR}/styles/tailwind.config.js ${PARLORA_UI_DIR}/styles/input.css
          ${PARLORA_UI_CLASS_SOURCES}
  COMMENT "Compiling the interface stylesheet"
  VERBATIM)
# The asset folder the page loads from: the stylesheet and the wallpaper
# tiles, under the names the components use.
set(PARLORA_UI_ASSETS_OUT ${CMAKE_BINARY_DIR}/assets)
set(PARLORA_UI_TILES light-leaves dark-leaves light-random dark-random)
set(PARLORA_UI_ASSET_OUTPUTS ${PARLORA_UI_ASSETS_OUT}/parlora-ui.css)
set(PARLORA_UI_ASSET_COPIES COMMAND ${CMAKE_COMMAND} -E copy ${PARLORA_UI_CSS} ${PARLORA_UI_ASSETS_OUT}/parlora-ui.css)
foreach(tile IN LISTS PARLORA_UI_TILES)
  list(APPEND PARLORA_UI_ASSET_OUTPUTS ${PARLORA_UI_ASSETS_OUT}/backgrounds/${tile}.png)
  list(APPEND PARLORA_UI_ASSET_COPIES COMMAND ${CMAKE_COMMAND} -E copy
       ${PARLORA_UI_DIR}/assets/backgrounds/${tile}.png ${PARLORA_UI_ASSETS_OUT}/backgrounds/${tile}.png)
endforeach()
add_custom_command(
  OUTPUT ${PARLORA_UI_ASSET_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PARLORA_UI_ASSETS_OUT}/backgrounds
  ${PARLORA_UI_ASSET_COPIES}
  DEPENDS ${PARLORA_UI_CSS} ${PARLORA_UI_DIR}/assets/backgrounds/light-leaves.png
          ${PARLORA_UI_DIR}/assets/backgrounds/dark-leaves.png ${PARLORA_UI_DIR}/assets/backgrounds/light-random.png
          ${PARLORA_UI_DIR}/assets/backgrounds/dark-random.png
  COMMENT "Copying the interface's assets"
  VERBATIM)
add_custom_target(parlora_ui_stylesheet DEPENDS ${PARLORA_UI_CSS} ${PARLORA_UI_ASSET_OUTPUTS})

# --- The icon table, generated from the pinned Material package and our own
# glyphs.
set(PARLORA_UI_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/parlora_ui_generated)
set(PARLORA_UI_ICON_TABLE ${PARLORA_UI_GENERATED}/icon_paths.cpp)
add_custom_command(
  OUTPUT ${PARLORA_UI_ICON_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PARLORA_UI_GENERATED}
  COMMAND ${PARLORA_UI_PYTHON} ${PARLORA_UI_DIR}/tools/gen_icons.py ${PARLORA_UI_DIR}/assets/icons/glyphs.txt
          ${PARLORA_UI_NPM_DIR}/node_modules/@material-design-icons/svg/filled ${PARLORA_UI_ICON_TABLE}
  DEPENDS ${PARLORA_UI_NPM_STAMP} ${PARLORA_UI_DIR}/tools/gen_icons.py ${PARLORA_UI_DIR}/assets/icons/glyphs.txt
  COMMENT "Generating the icon table"
  VERBATIM)

# --- The library on the runtime.
pkg_check_modules(PARLORA_UI_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(PARLORA_UI_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
set(PARLORA_UI_SOURCES
  ${PARLORA_UI_DIR}/src/clipboard/native_clipboard.cpp
  ${PARLORA_UI_DIR}/src/clipboard/gui_clipboard.cpp
  ${PARLORA_UI_DIR}/src/clipboard/web_view_setup.cpp
  ${PARLORA_UI_DIR}/src/volume/object_url.cpp
  ${PARLORA_UI_DIR}/src/volume/download.cpp
  ${PARLORA_UI_ICON_TABLE})
set(PARLORA_UI_RUNTIME_DEPS)
if(TARGET ui_runtime)
  file(GLOB_RECURSE PARLORA_UI_RUNTIME_SOURCES CONFIGURE_DEPENDS
    ${PARLORA_UI_DIR}/src/nav/*.cpp ${PARLORA_UI_DIR}/src/components/*.cpp ${PARLORA_UI_DIR}/src/time_util/*.cpp
    ${PARLORA_UI_DIR}/src/clipboard/runtime/*.cpp)
  list(APPEND PARLORA_UI_SOURCES ${PARLORA_UI_RUNTIME_SOURCES})
  set(PARLORA_UI_RUNTIME_DEPS ui_runtime)
  # The desktop's choosers, shown without a loop of their own.
  set(PARLORA_UI_HOST_DEPS webview_host)
endif()
quarn_library(parlora_ui
  SOURCES ${PARLORA_UI_SOURCES}
  PUBLIC_DEPS parlora_ui_core support ${PARLORA_UI_RUNTIME_DEPS}
  PRIVATE_DEPS PkgConfig::PARLORA_UI_GTK PkgConfig::PARLORA_UI_WEBKIT ${PARLORA_UI_HOST_DEPS})
target_include_directories(parlora_ui PRIVATE ${PARLORA_UI_DIR}/src)
add_dependencies(parlora_ui parlora_ui_stylesheet)
# Only the stylesheet checks read the compiled stylesheet's place: on them
# alone, so no other object depends on where the build tree is.
set_source_files_properties(${PARLORA_UI_DIR}/tests/components/stylesheet_test.cpp
  ${PARLORA_UI_DIR}/tests/markdown/markdown_stylesheet_test.cpp
  PROPERTIES COMPILE_DEFINITIONS "PARLORA_UI_CSS_PATH=\"${PARLORA_UI_CSS}\"")

# The in-memory page kit and the stylesheet check that most test programs of
# the screens (and of the program) take, each compiled once for all of them.
if(QUARN_TESTS AND TARGET ui_runtime)
  foreach(kit parlora_ui_test_kit parlora_ui_stylesheet_check)
    if(kit STREQUAL parlora_ui_test_kit)
      add_library(${kit} OBJECT ${PARLORA_UI_DIR}/tests/components/kit.cpp)
    else()
      add_library(${kit} OBJECT ${PARLORA_UI_DIR}/tests/components/stylesheet_test.cpp)
    endif()
    target_compile_options(${kit} PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
    target_link_libraries(${kit} PRIVATE parlora_ui GTest::gtest)
  endforeach()
  set(PARLORA_UI_TEST_KIT $<TARGET_OBJECTS:parlora_ui_test_kit>)
  set(PARLORA_UI_STYLESHEET_CHECK $<TARGET_OBJECTS:parlora_ui_stylesheet_check>)
endif()

# Plain tests of the library.
file(GLOB PARLORA_UI_TESTS CONFIGURE_DEPENDS ${PARLORA_UI_DIR}/tests/ui/*_test.cpp)
if(PARLORA_UI_TESTS)
  quarn_test(parlora_ui_tests LIBRARY parlora_ui SOURCES ${PARLORA_UI_TESTS} DEPS parlora_ui)
  if(TARGET parlora_ui_tests)
    target_include_directories(parlora_ui_tests PRIVATE ${PARLORA_UI_DIR}/src ${PARLORA_UI_DIR}/tests/ui)
  endif()
endif()

# Component tests on the runtime's in-memory page.
file(GLOB PARLORA_UI_COMPONENT_TESTS CONFIGURE_DEPENDS ${PARLORA_UI_DIR}/tests/components/*.cpp)
if(TARGET ui_runtime AND PARLORA_UI_COMPONENT_TESTS)
  quarn_test(parlora_ui_component_tests LIBRARY parlora_ui SOURCES ${PARLORA_UI_COMPONENT_TESTS} DEPS parlora_ui
             TIMEOUT 300)
  if(TARGET parlora_ui_component_tests)
  endif()
endif()

# Tests that need a display start their own X server.
file(GLOB PARLORA_UI_DISPLAY_TESTS CONFIGURE_DEPENDS ${PARLORA_UI_DIR}/tests/display/*_test.cpp)
if(QUARN_TESTS AND TARGET ui_runtime AND PARLORA_UI_DISPLAY_TESTS AND QUARN_XVFB)
  add_executable(parlora_ui_display_tests ${PARLORA_UI_DISPLAY_TESTS})
  target_compile_options(parlora_ui_display_tests PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_OPTIMISE})
  target_link_libraries(parlora_ui_display_tests PRIVATE parlora_ui PkgConfig::PARLORA_UI_GTK PkgConfig::PARLORA_UI_WEBKIT util
                        GTest::gtest GTest::gtest_main)
  target_include_directories(parlora_ui_display_tests PRIVATE ${PARLORA_UI_DIR}/src)
  add_test(NAME parlora_ui_display_tests
           COMMAND ${QUARN_OWN_X_SERVER} 1280x800x24 $<TARGET_FILE:parlora_ui_display_tests>)
  set_tests_properties(parlora_ui_display_tests PROPERTIES LABELS "parlora_ui;display" TIMEOUT 300)
endif()
