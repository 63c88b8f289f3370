# Builds the front end (web/) into OUT_DIR and touches STAMP when it worked.
# Run by the build as `cmake -DWEB_DIR=.. -DOUT_DIR=.. -DSTAMP=.. -DNPM=.. -DSITES_ENV=.. -P`.
# A failed front-end build fails the whole build: the executable never packs a
# stale or empty folder.
if(NOT EXISTS "${WEB_DIR}/node_modules/.package-lock.json")
  message(FATAL_ERROR
    "The front end's packages are not installed (${WEB_DIR}/node_modules is missing).\n"
    "Run scripts/setup (it runs `npm ci` in web/), then build again.")
endif()
if(NOT NPM)
  message(FATAL_ERROR "npm was not found: install Node.js 20 or newer (scripts/setup checks it).")
endif()
# The sites the pages link to (config/CMakeLists.txt writes them): each line
# NAME=value becomes a variable of Vite's build; empty values keep the built-in ones.
if(SITES_ENV AND EXISTS "${SITES_ENV}")
  file(STRINGS "${SITES_ENV}" _lines)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^(VITE_[A-Z_]+)=(.*)$")
      set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()
execute_process(
  COMMAND "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${STAMP}")
  message(FATAL_ERROR "The front end did not build (npm run build in web/ exited with ${rc}); see the errors above.")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "The front-end build left no index.html in ${OUT_DIR}.")
endif()
file(TOUCH "${STAMP}")
