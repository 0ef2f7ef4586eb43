# Installs the MDF library of a build into a prefix of its own, then builds a
# small program outside the source tree against it twice: once through the
# installed package (find_package) and once through the library's source
# folder (add_subdirectory). Each program must read the example file.
#
# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -DCXX=...
#       -DGENERATOR=... -DCONFIG=... -DEXAMPLE=... [-DLAUNCHER=...]
#       [-DFLAGS=...] -P package_test.cmake
foreach(_name SOURCE_DIR BUILD_DIR WORK_DIR CXX GENERATOR EXAMPLE)
  if(NOT ${_name})
    message(FATAL_ERROR "${_name} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _result
                  OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "Failed (${_result}): ${ARGN}\n${_output}")
  endif()
  set(run_output "${_output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(_prefix ${WORK_DIR}/prefix)
set(_install ${CMAKE_COMMAND} --install ${BUILD_DIR} --component corvane_mdf
             --prefix ${_prefix})
if(CONFIG)
  list(APPEND _install --config ${CONFIG})
endif()
run(${_install})
if(NOT EXISTS ${_prefix}/include/mdf/mdfreader.h)
  message(FATAL_ERROR "The public headers were not installed")
endif()

# The program's sources are copied out of the source tree.
file(COPY ${SOURCE_DIR}/tests/package/consumer DESTINATION ${WORK_DIR})
# Built without optimisation: the programs only have to build and run.
set(_common -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
            -DCMAKE_BUILD_TYPE= "-DCMAKE_CXX_FLAGS=${FLAGS}"
            "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
if(LAUNCHER)
  list(APPEND _common -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()

foreach(_road found added)
  set(_build ${WORK_DIR}/${_road})
  if(_road STREQUAL "found")
    set(_how -DCMAKE_PREFIX_PATH=${_prefix})
  else()
    set(_how -DCORVANE_MDF_SOURCE=${SOURCE_DIR}/mdf)
  endif()
  run(${CMAKE_COMMAND} -S ${WORK_DIR}/consumer -B ${_build} ${_common} ${_how})
  run(${CMAKE_COMMAND} --build ${_build} -j 4)
  find_program(_program mdf_consumer PATHS ${_build} ${_build}/${CONFIG}
               NO_DEFAULT_PATH NO_CACHE REQUIRED)
  run(${_program} ${EXAMPLE})
  if(NOT run_output MATCHES "groups=[1-9][0-9]* channels=[1-9][0-9]* values=[1-9]")
    message(FATAL_ERROR "${_road}: unexpected output: ${run_output}")
  endif()
  message(STATUS "${_road}: ${run_output}")
  unset(_program)
endforeach()
