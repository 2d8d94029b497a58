# Builds and runs the consumer program one way, in a scratch directory:
#   cmake -DMODE=find_package|add_subdirectory|pkg-config|older-standard -DVANDREL_BUILD=<build tree>
#         -DVANDREL_SOURCE=<source tree> -DWORK=<scratch dir> -DCXX=<compiler>
#         -DCXX_FLAGS=<flags> -DLINK_FLAGS=<flags> -DBUILD_TYPE=<type> -P run.cmake
# The consumer prints its planned row; the ctest entry checks the words. older-standard
# builds it with -std=c++20 after pkg-config's flags and expects the headers to refuse.
cmake_minimum_required(VERSION 3.25)

foreach(required MODE VANDREL_BUILD VANDREL_SOURCE WORK CXX)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run.cmake: ${required} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(consumer_source ${CMAKE_CURRENT_LIST_DIR})
set(prefix ${WORK}/prefix)
set(program ${WORK}/build/consumer)

if(MODE STREQUAL "find_package" OR MODE STREQUAL "pkg-config" OR MODE STREQUAL "older-standard")
  run(${CMAKE_COMMAND} --install ${VANDREL_BUILD} --prefix ${prefix})
endif()

if(MODE STREQUAL "find_package")
  run(${CMAKE_COMMAND} -S ${consumer_source} -B ${WORK}/build -G Ninja -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
      -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} --build ${WORK}/build)
elseif(MODE STREQUAL "add_subdirectory")
  run(${CMAKE_COMMAND} -S ${consumer_source} -B ${WORK}/build -G Ninja -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
      -DVANDREL_SOURCE_DIR=${VANDREL_SOURCE})
  run(${CMAKE_COMMAND} --build ${WORK}/build)
  # A subproject builds the library alone: no tests, benchmarks or self-check program.
  if(EXISTS ${WORK}/build/vandrel/selfcheck OR EXISTS ${WORK}/build/vandrel/tests)
    message(FATAL_ERROR "add_subdirectory built vandrel's tests or self-check program")
  endif()
elseif(MODE STREQUAL "pkg-config" OR MODE STREQUAL "older-standard")
  find_program(PKG_CONFIG pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs vandrel RESULT_VARIABLE status OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config --cflags --libs vandrel failed")
  endif()
  if(NOT flags MATCHES "(^| )-std=c\\+\\+23( |$)")
    message(FATAL_ERROR "pkg-config --cflags does not carry -std=c++23: ${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(extra UNIX_COMMAND "${CXX_FLAGS} ${LINK_FLAGS}")
  file(MAKE_DIRECTORY ${WORK}/build)
  if(MODE STREQUAL "older-standard")
    # The standard from pkg-config overridden by an older one: the headers' own message,
    # the first error of the build.
    execute_process(COMMAND ${CXX} ${extra} ${consumer_source}/main.cpp ${flags} -std=c++20 -o ${program}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX MATCH "error: [^\n]*" first_error "${err}")
    if(status EQUAL 0 OR NOT first_error MATCHES "vandrel needs C\\+\\+23 \\(-std=c\\+\\+23\\)")
      message(FATAL_ERROR "a build with -std=c++20 did not stop at the headers' message (${status}):\n${err}")
    endif()
    message("a build with -std=c++20 stops at: ${first_error}")
    return()
  endif()
  # No -std of the consumer's own: pkg-config's flags carry the standard.
  run(${CXX} ${extra} ${consumer_source}/main.cpp ${flags} -o ${program})
else()
  message(FATAL_ERROR "run.cmake: unknown MODE ${MODE}")
endif()

execute_process(COMMAND ${program} RESULT_VARIABLE status OUTPUT_VARIABLE out)
message("${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer failed (${status})")
endif()
