# Installation: the driver and its platform library, the public headers, the programs and the rig
# tool, an exported CMake package (find_package(Zorvel48) gives Zorvel48::Zorvel48, which brings
# Zorvel48::Platform along) with a version file, and a pkg-config file (zorvel48).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZORVEL48_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zorvel48)
set(ZORVEL48_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/zorvel48)
# Consumers include <zorvel48/...> from the include folder itself.
set(ZORVEL48_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
set(ZORVEL48_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installed programs find the libraries in lib/ beside bin/; the driver finds the platform next to it.
file(RELATIVE_PATH ZORVEL48_BIN_TO_LIB /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set(ZORVEL48_PROGRAM_RPATH "$ORIGIN/${ZORVEL48_BIN_TO_LIB}")

set_target_properties(zorvel48_platform PROPERTIES EXPORT_NAME Platform INSTALL_RPATH "$ORIGIN")
set_target_properties(Zorvel48 PROPERTIES EXPORT_NAME Zorvel48 INSTALL_RPATH "$ORIGIN")

install(TARGETS Zorvel48 zorvel48_platform
  EXPORT Zorvel48Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/zorvel48/Zorvel48.h
  ${PROJECT_SOURCE_DIR}/include/zorvel48/RtApi.h
  ${PROJECT_SOURCE_DIR}/include/zorvel48/Zorvel48Sim.h
  ${PROJECT_SOURCE_DIR}/include/zorvel48/Zorvel48Rig.h
  ${PROJECT_SOURCE_DIR}/include/zorvel48/Zorvel48Event.h
  ${PROJECT_SOURCE_DIR}/include/zorvel48/Zorvel48Queue.h
  DESTINATION ${ZORVEL48_INSTALL_HEADERDIR})

# The rig tool is exported too, so that a user's tests can drive the rig by Zorvel48::zorvel48-sim.
set(ZORVEL48_INSTALLED_PROGRAMS
  Morvain demo-timer demo-counter-opts demo-counter demo-do32-opts demo-do-all demo-do1 demo-do32
  demo-di32-opts demo-di1 demo-di32 demo-eventlogic-opts demo-eventlogic demo-outint-opts demo-outint
  demo-watchdog demo-boardinfo)
foreach(program ${ZORVEL48_INSTALLED_PROGRAMS})
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "${ZORVEL48_PROGRAM_RPATH}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
set_target_properties(zorvel48-sim PROPERTIES INSTALL_RPATH "${ZORVEL48_PROGRAM_RPATH}")
install(TARGETS zorvel48-sim EXPORT Zorvel48Targets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT Zorvel48Targets NAMESPACE Zorvel48:: DESTINATION ${ZORVEL48_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/Zorvel48Config.cmake.in
  ${PROJECT_BINARY_DIR}/Zorvel48Config.cmake
  INSTALL_DESTINATION ${ZORVEL48_INSTALL_CMAKEDIR}
  PATH_VARS ZORVEL48_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/Zorvel48ConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/Zorvel48Config.cmake ${PROJECT_BINARY_DIR}/Zorvel48ConfigVersion.cmake
  DESTINATION ${ZORVEL48_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the .pc file, so the tree works wherever it is installed (--prefix).
file(RELATIVE_PATH ZORVEL48_PC_TO_PREFIX /prefix/${ZORVEL48_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" ZORVEL48_PC_TO_PREFIX "${ZORVEL48_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zorvel48.pc.in ${PROJECT_BINARY_DIR}/zorvel48.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zorvel48.pc DESTINATION ${ZORVEL48_INSTALL_PKGCONFIGDIR})
