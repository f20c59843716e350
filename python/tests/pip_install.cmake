# The package as pip installs it: a virtual environment made in the build tree (with the system's
# packages, for NumPy, pytest, setuptools, wheel and pybind11), tarnix installed into it from the source
# tree with `pip install --no-build-isolation --no-deps`, and the smoke test run by the environment's
# python with nothing of the build tree on its path.
#
# cmake -DPYTHON=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=... -DJOBS=... -P pip_install.cmake
# WORK_DIR keeps pip's CMake build tree (build/) between runs, so that a second run builds only what
# changed; the environment is made anew each time.

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${status})")
  endif()
endfunction()

set(venv ${WORK_DIR}/venv)
file(REMOVE_RECURSE ${venv})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${PYTHON} -m venv --system-site-packages ${venv})

# Nothing of the build tree or the user's site: the package must come from the environment.
set(clean_env ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --unset=PYTHONHOME --unset=PIP_USER
    PYTHONNOUSERSITE=1 PYTHONDONTWRITEBYTECODE=1)
string(TIMESTAMP start "%s")
run(${clean_env} TARNIX_PIP_BUILD_DIR=${WORK_DIR}/build CMAKE_BUILD_PARALLEL_LEVEL=${JOBS}
    PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1 PIP_NO_INDEX=1
    ${venv}/bin/python -m pip install --no-build-isolation --no-deps ${SOURCE_DIR})
string(TIMESTAMP end "%s")
math(EXPR seconds "${end} - ${start}")
message(STATUS "pip install took ${seconds} s")

run(${clean_env} TARNIX_VERSION=${VERSION} TARNIX_VENV=${venv}
    ${venv}/bin/python -m pytest -q -p no:cacheprovider ${SOURCE_DIR}/python/tests/test_package.py)
