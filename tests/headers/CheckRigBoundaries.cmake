# The rig's boundaries in the include graph: the rig includes nothing of the driver or the platform;
# the platform reaches the rig through the functions of the headers listed here alone, never the
# shared memory's layout (RigLayout.h), the board model or the interrupt bookkeeping; the rig tool
# reaches it through the sim API.
#   cmake -DSOURCE=<source tree> -P CheckRigBoundaries.cmake
cmake_minimum_required(VERSION 3.25)
set(rig_public BoardAccess.h BoardSignal.h Clock.h Decimal.h EventRing.h Futex.h LineMasks.h PciSpace.h Processes.h
               SharedWords.h
               Rig.h Sanitizers.h SharedTime.h Topology.h)

file(GLOB rig_files RELATIVE ${SOURCE}/rig ${SOURCE}/rig/*.h ${SOURCE}/rig/*.cpp)
file(GLOB driver_files RELATIVE ${SOURCE}/driver ${SOURCE}/driver/*.h)
file(GLOB platform_files RELATIVE ${SOURCE}/platform ${SOURCE}/platform/*.h)

set(faults "")
function(check_folder folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ALLOWED;FORBIDDEN")
  file(GLOB sources ${SOURCE}/${folder}/*.h ${SOURCE}/${folder}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${line}")
      get_filename_component(name ${header} NAME)
      if(name IN_LIST arg_FORBIDDEN AND NOT name IN_LIST arg_ALLOWED)
        file(RELATIVE_PATH where ${SOURCE} ${source})
        list(APPEND faults "${where}: ${line}")
      endif()
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

# The rig: none of the driver's or the platform's headers, nor the public API headers (of the public
# headers, only the event record's).
check_folder(rig FORBIDDEN ${driver_files} ${platform_files} Zorvel48.h RtApi.h Zorvel48Sim.h Zorvel48Rig.h
             Zorvel48Queue.h)
# The platform: of the rig, the headers above alone.
check_folder(platform ALLOWED ${rig_public} FORBIDDEN ${rig_files})
# The driver: its own headers, the register map, the API and the RTX64 operations; nothing of the
# rig or the platform, nor the sim API.
check_folder(driver FORBIDDEN ${rig_files} ${platform_files} Zorvel48Sim.h Zorvel48Rig.h Zorvel48Queue.h)
# The rig tool: nothing of the rig, the platform or the driver.
check_folder(tools/zorvel48-sim FORBIDDEN ${rig_files} ${platform_files} ${driver_files})

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "includes across the rig's boundary:\n${text}")
endif()
message(STATUS "the rig, the platform, the driver and the rig tool include only across their boundaries")
