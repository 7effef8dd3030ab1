# The corvane program: the host spine with the web user interface and the
# manifest compiled in, and the watcher companion program beside it.

set(CORVANE_WEB_DIST "${PROJECT_SOURCE_DIR}/web/dist" CACHE PATH
    "Folder of the built web user interface that the program embeds")
option(CORVANE_WEB_BUILD "Run the web build (npm run build in web/) when web sources change" ON)
find_program(CORVANE_NODE node REQUIRED)

set(web_dir ${PROJECT_SOURCE_DIR}/web)
set(manifest_dir ${PROJECT_SOURCE_DIR}/manifest)
set(window_icon ${PROJECT_SOURCE_DIR}/icons/icon.ico)
set(embedded_source ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_bundle.cpp)
set(embed_inputs
    ${PROJECT_SOURCE_DIR}/tools/embed-web.mjs
    ${manifest_dir}/manifest.json ${manifest_dir}/settings.json
    ${manifest_dir}/permissions.json ${manifest_dir}/capabilities/main.json
    ${window_icon})

cmake_path(COMPARE "${CORVANE_WEB_DIST}" EQUAL "${web_dir}/dist" dist_is_web_build)
if(CORVANE_WEB_BUILD AND dist_is_web_build AND EXISTS ${web_dir}/package.json)
  # Any change under web/ (sources, public files, configuration) runs the web
  # build again, and with it the embedding and the program's link.
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
       ${web_dir}/src/* ${web_dir}/public/* ${web_dir}/*.html ${web_dir}/*.json ${web_dir}/*.ts ${web_dir}/*.js
       ${web_dir}/*.mjs ${web_dir}/*.cjs)
  set(web_stamp ${CMAKE_CURRENT_BINARY_DIR}/web-build.stamp)
  add_custom_command(
    OUTPUT ${web_stamp}
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${web_dir} -DSTAMP=${web_stamp} -P ${PROJECT_SOURCE_DIR}/tools/build-web.cmake
    DEPENDS ${web_sources} ${PROJECT_SOURCE_DIR}/tools/build-web.cmake
    COMMENT "Building the web user interface"
    USES_TERMINAL)
  list(APPEND embed_inputs ${web_stamp})
else()
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${CORVANE_WEB_DIST}/*)
  list(APPEND embed_inputs ${dist_files})
endif()

add_custom_command(
  OUTPUT ${embedded_source}
  COMMAND ${CORVANE_NODE} ${PROJECT_SOURCE_DIR}/tools/embed-web.mjs
          --dist ${CORVANE_WEB_DIST} --manifest ${manifest_dir} --icon ${window_icon}
          --function corvane::embedded_bundle --out ${embedded_source}
  DEPENDS ${embed_inputs}
  COMMENT "Embedding the web user interface and the manifest")

add_library(corvane_embedded STATIC ${embedded_source})
target_link_libraries(corvane_embedded PUBLIC platform_webview)

option(CORVANE_DEVELOPMENT_BUILD "Load the web user interface from its development server (npm run dev) instead of the embedded files" OFF)
if(CORVANE_DEVELOPMENT_BUILD)
  target_compile_definitions(corvane_host PRIVATE CORVANE_DEVELOPMENT_BUILD)
endif()

add_executable(corvane main.cpp)
target_link_libraries(corvane PRIVATE corvane_host corvane_embedded)
install(TARGETS corvane RUNTIME DESTINATION bin)
include(${PROJECT_SOURCE_DIR}/manifest/linux/install.cmake)

# Ship a lean program file: its debug information moves to corvane.debug beside
# it, where gdb finds it through the debug link.
if(CMAKE_OBJCOPY AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_custom_command(TARGET corvane POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:corvane> $<TARGET_FILE:corvane>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:corvane>.debug $<TARGET_FILE:corvane>
    VERBATIM)
endif()

# The watcher companion program ships beside the host as "watcher", the name the
# supervisor starts it by: built here when sidecars/watcher is a CMake project,
# otherwise copied from its release build when one is there.
set(watcher_prebuilt ${PROJECT_SOURCE_DIR}/sidecars/watcher/target/release/watcher)
if(EXISTS ${PROJECT_SOURCE_DIR}/sidecars/watcher/CMakeLists.txt AND NOT TARGET watcher)
  add_subdirectory(${PROJECT_SOURCE_DIR}/sidecars/watcher ${CMAKE_BINARY_DIR}/sidecars/watcher)
endif()
if(TARGET watcher)
  add_dependencies(corvane watcher)
  add_custom_command(TARGET corvane POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:watcher> $<TARGET_FILE_DIR:corvane>/watcher)
  install(PROGRAMS $<TARGET_FILE:watcher> DESTINATION bin RENAME watcher)
elseif(EXISTS ${watcher_prebuilt})
  add_custom_command(TARGET corvane POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${watcher_prebuilt} $<TARGET_FILE_DIR:corvane>/watcher)
  install(PROGRAMS ${watcher_prebuilt} DESTINATION bin RENAME watcher)
endif()

# Every thread of the process gets the program's static thread-local storage,
# and the web engine starts dozens of them.
if(CORVANE_BUILD_TESTS AND CMAKE_READELF)
  add_test(NAME program_reserves_little_per_thread
    COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DPROGRAM=$<TARGET_FILE:corvane> -DLIMIT=1024
      -P ${PROJECT_SOURCE_DIR}/tools/check-thread-storage.cmake)
  set_tests_properties(program_reserves_little_per_thread PROPERTIES TIMEOUT ${TEST_TIMEOUT_SECONDS})
endif()

# A bare window of ours on the same embedded files, for the start-up benchmark.
add_executable(corvane_bare_window EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/bench/bare_window.cpp)
target_link_libraries(corvane_bare_window PRIVATE corvane_embedded platform_webview)
# It paints the way the program's windows do, through the framework's private rendering rule.
target_include_directories(corvane_bare_window PRIVATE ${PROJECT_SOURCE_DIR}/platform/webview)

# The compiled-in context exactly as the program carries it.
corvane_add_test(manifest_test
  SOURCES ${PROJECT_SOURCE_DIR}/src/tests/manifest_test.cpp
  LIBRARIES corvane_embedded)

# The host's run-event handler; it lives beside run(), which needs the embedded
# context, so it is tested with the program's libraries.
corvane_add_test(on_run_event_test
  SOURCES ${PROJECT_SOURCE_DIR}/src/tests/on_run_event_test.cpp
  LIBRARIES corvane_host corvane_embedded platform_testing)

# The program with its update source taken from the environment, for the
# self-update end-to-end tests only (tests/program/update_program_main.cpp); never
# installed or released.
if(CORVANE_BUILD_TESTS)
  add_executable(corvane_update_e2e ${PROJECT_SOURCE_DIR}/tests/program/update_program_main.cpp)
  target_link_libraries(corvane_update_e2e PRIVATE corvane_host corvane_embedded)
  target_link_options(corvane_update_e2e PRIVATE -s)
endif()
