# Runs the web build (npm run build in WEB_DIR) and touches STAMP when it succeeds.
#   cmake -DWEB_DIR=web -DSTAMP=build/web-build.stamp -P tools/build-web.cmake
if(NOT EXISTS "${WEB_DIR}/node_modules")
  message(FATAL_ERROR
    "The web user interface's packages are not installed (${WEB_DIR}/node_modules is missing).\n"
    "Run scripts/install-deps.sh (it runs npm ci in web/) and build again.")
endif()
find_program(NPM npm REQUIRED)
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The web build (npm run build in ${WEB_DIR}) failed.")
endif()
file(TOUCH "${STAMP}")
