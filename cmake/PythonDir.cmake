# Where the Python package is installed, relative to the prefix. Debian's python3 looks in
# lib/python3/dist-packages under /usr and in lib/python3.N/dist-packages under /usr/local; other
# prefixes need PYTHONPATH. ZORVEL48_INSTALL_PYTHONDIR chooses another place.
# Debian's interpreter first: the python3 first on PATH may be another one (a pyenv, a venv).
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 COMPONENTS Interpreter QUIET)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR NOT Python3_FOUND)
  set(default_pythondir lib/python3/dist-packages)
else()
  set(default_pythondir lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/dist-packages)
endif()
set(ZORVEL48_INSTALL_PYTHONDIR ${default_pythondir} CACHE STRING
    "Python package folder, relative to the installation prefix")
