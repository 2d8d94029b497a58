# cmake --install puts the package vandrel (its extension, __init__.py, the stubs and py.typed)
# where the interpreter imports it from the prefix: installs into a scratch prefix and imports
# the package from there.
#   -DBUILD=<build tree> -DPREFIX=<scratch prefix> -DPYTHON=<interpreter> -DDIR=<module dir in the prefix>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE status OUTPUT_QUIET
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()
foreach(file __init__.py __init__.pyi py.typed)
  if(NOT EXISTS ${PREFIX}/${DIR}/vandrel/${file})
    message(FATAL_ERROR "no ${file} in ${PREFIX}/${DIR}/vandrel")
  endif()
endforeach()
set(ENV{PYTHONPATH} ${PREFIX}/${DIR})
execute_process(
  COMMAND ${PYTHON} -c "import vandrel; print(vandrel._vandrel.__file__); print(hex(vandrel.Topology.c600().point_to_point(0, 1286, 3).sender[2]))"
  WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT out MATCHES "^${PREFIX}/${DIR}/vandrel/_vandrel[^\n]*\\.so\n0x78400001\n$")
  message(FATAL_ERROR "importing the installed module failed (${status}):\n${out}${errors}")
endif()
