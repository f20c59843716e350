# The installed package, as another project sees it: cmake --install of the build tree into a prefix of
# its own, this folder's program configured with find_package(Tarnix) against that prefix, built and run;
# and, when the build has the Python module, tarnix imported from the prefix and used once.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCXX_COMPILER=... -DBUILD_TYPE=... [-DLINK_FLAGS=...] [-DPYTHON=...]
#       -P run_test.cmake
# LINK_FLAGS: what a program linking the core of this build needs besides the package (the sanitizers'
# runtime, in an instrumented build).

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${out}")
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed include/tarnix/tarnix.h lib/cmake/Tarnix/TarnixConfig.cmake)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "cmake --install did not install ${installed}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/correct_peak)

if(PYTHON)
  file(GLOB site LIST_DIRECTORIES true ${prefix}/lib/python3*/dist-packages)
  if(NOT EXISTS "${site}/tarnix/__init__.py")
    message(FATAL_ERROR "cmake --install did not install the Python package tarnix under ${prefix}/lib")
  endif()
  run(${CMAKE_COMMAND} -E env PYTHONPATH=${site} PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -c [=[
import os, sys
import numpy as np
import tarnix
assert tarnix.__file__.startswith(sys.argv[1]), tarnix.__file__
angle = np.arange(40.0, 50.0, 0.01)
c = tarnix.correct(angle, 10 + 1e4 * np.exp(-((angle - 45) / 0.08) ** 2), instrument=tarnix.Instrument.preset("Cu"))
print(f"tarnix {tarnix.__version__} from {os.path.dirname(tarnix.__file__)}: {len(c)} points corrected")
assert c.intensity.max() > 1.2e4
]=] ${site})
endif()

file(REMOVE_RECURSE ${WORK_DIR})
