# Builds the native programs (Zendrik, zendrik-source) in BINARY from the sources in SOURCE, for the web
# tests to compare with: cmake -DSOURCE=... -DBINARY=... -P build_native.cmake
foreach(variable SOURCE BINARY)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
# A clean environment for the host build: no cross compiler from the caller.
foreach(variable CC CXX CMAKE_TOOLCHAIN_FILE)
  unset(ENV{${variable}})
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY}
          -DCMAKE_BUILD_TYPE=Release -DZENDRIK_TESTS=OFF
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target Zendrik zendrik-source -j 2
  COMMAND_ERROR_IS_FATAL ANY)
