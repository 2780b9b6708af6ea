# Static assets served to the web view under "/assets/".
#
# quarn_assets(<target> HEADER <file.hpp> NAMESPACE <ns>
#              [FILES <path>...] [FOLDERS <path>...])
#   At build time each file is copied into ${QUARN_ASSETS_DIR} as
#   <stem>-<first 16 hex digits of its SHA-256>.<ext>, each folder as
#   <name>-<16 hex digits of a SHA-256 over its files' paths and digests>,
#   and <file.hpp> (on <target>'s include path) gets one constant per asset:
#     namespace <ns> { inline constexpr std::string_view kGitWebJs = "/assets/git-web-4e3b0979cf5d458b.js"; }
#   named "k" + the CamelCase of the file name ("git-web.js" -> kGitWebJs,
#   folder "puter-apps" -> kPuterApps).
#
# quarn_assets_beside(<executable>)
#   Copies ${QUARN_ASSETS_DIR} into "assets" beside the executable after
#   each build of it.
set(QUARN_ASSETS_DIR "${CMAKE_BINARY_DIR}/assets" CACHE PATH "Where published assets are staged")
set(QUARN_ASSETS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/assets_publish.cmake" CACHE INTERNAL "")

function(quarn_assets target)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE" "FILES;FOLDERS" ${ARGN})
  if(NOT ARG_HEADER OR NOT ARG_NAMESPACE)
    message(FATAL_ERROR "quarn_assets needs HEADER and NAMESPACE")
  endif()
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/assets_generated")
  set(header "${gen}/${ARG_HEADER}")
  set(deps "")
  set(files "")
  foreach(f IN LISTS ARG_FILES)
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND files "${abs}")
    list(APPEND deps "${abs}")
  endforeach()
  set(folders "")
  foreach(d IN LISTS ARG_FOLDERS)
    get_filename_component(abs "${d}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND folders "${abs}")
    file(GLOB_RECURSE inside CONFIGURE_DEPENDS "${abs}/*")
    list(APPEND deps ${inside})
  endforeach()
  string(REPLACE ";" "|" files_arg "${files}")
  string(REPLACE ";" "|" folders_arg "${folders}")
  add_custom_command(
    OUTPUT "${header}"
    COMMAND ${CMAKE_COMMAND} "-DFILES=${files_arg}" "-DFOLDERS=${folders_arg}" "-DOUT_DIR=${QUARN_ASSETS_DIR}"
            "-DHEADER=${header}" "-DNAMESPACE=${ARG_NAMESPACE}" -P "${QUARN_ASSETS_SCRIPT}"
    DEPENDS ${deps} "${QUARN_ASSETS_SCRIPT}"
    COMMENT "Publishing the assets of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${header}")
  target_include_directories(${target} PUBLIC "${gen}")
endfunction()

function(quarn_assets_beside exe)
  add_custom_command(TARGET ${exe} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${QUARN_ASSETS_DIR}"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${QUARN_ASSETS_DIR}" "$<TARGET_FILE_DIR:${exe}>/assets"
    VERBATIM)
endfunction()
