# cmake --install puts the module and its stubs where the interpreter imports them from the
# prefix: installs into a scratch prefix and imports the module from there.
#   -DBUILD=<build tree> -DPREFIX=<scratch prefix> -DPYTHON=<interpreter> -DDIR=<module dir in the prefix>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE status OUTPUT_QUIET
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()
if(NOT EXISTS ${PREFIX}/${DIR}/vandrel.pyi)
  message(FATAL_ERROR "no stubs at ${PREFIX}/${DIR}")
endif()
set(ENV{PYTHONPATH} ${PREFIX}/${DIR})
execute_process(
  COMMAND ${PYTHON} -c "import vandrel; print(vandrel.__file__); print(hex(vandrel.Topology.c600().point_to_point(0, 1286, 3).sender[2]))"
  WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT out MATCHES "^${PREFIX}/${DIR}/vandrel[^\n]*\\.so\n0x78400001\n$")
  message(FATAL_ERROR "importing the installed module failed (${status}):\n${out}${errors}")
endif()
