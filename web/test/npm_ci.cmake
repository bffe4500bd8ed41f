# Installs the web tests' node packages from web/package-lock.json with
# npm ci, unless web/node_modules already holds what the lock file says:
#   cmake -DNPM=npm -DWEB=.../web -P npm_ci.cmake
foreach(variable NPM WEB)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
# npm writes node_modules/.package-lock.json at each install.
set(installed ${WEB}/node_modules/.package-lock.json)
if(EXISTS ${installed} AND NOT ${WEB}/package-lock.json IS_NEWER_THAN ${installed})
  message(STATUS "web/node_modules is up to date with web/package-lock.json")
  return()
endif()
message(STATUS "npm ci in ${WEB}")
execute_process(
  COMMAND ${NPM} ci --no-audit --no-fund
  WORKING_DIRECTORY ${WEB}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${result}): the web tests need the npm registry once, "
                      "to install web/package-lock.json into web/node_modules")
endif()
