# A consumer sees the public headers alone: a program including every public header compiles against
# the public include folder only, and none of the library's own headers is found there.
#   cmake -DCC=<c compiler> -DCXX=<c++ compiler> -DINCLUDE=<public include folder> -DWORK=<folder> -P CheckHeaders.cmake
# A folder of this run's own: two runs of the suite side by side must not write each other's probes.
string(RANDOM LENGTH 12 run)
set(WORK ${WORK}/${run})
file(MAKE_DIRECTORY ${WORK})

file(WRITE ${WORK}/public.c "#include <zorvel48/Zorvel48.h>\n#include <zorvel48/RtApi.h>\n#include <zorvel48/Zorvel48Rig.h>\n#include <zorvel48/Zorvel48Event.h>\n#include <zorvel48/Zorvel48Queue.h>\nint main(void) { return 0; }\n")
file(WRITE ${WORK}/public.cpp "#include <zorvel48/Zorvel48.h>\n#include <zorvel48/RtApi.h>\n#include <zorvel48/Zorvel48Sim.h>\n#include <zorvel48/Zorvel48Rig.h>\n#include <zorvel48/Zorvel48Event.h>\n#include <zorvel48/Zorvel48Queue.h>\nint main() { return 0; }\n")
# The sim API is C++17; the C headers are C99.
foreach(pair "${CC};public.c;-std=c99" "${CXX};public.cpp;-std=c++17")
  list(GET pair 0 compiler)
  list(GET pair 1 source)
  list(GET pair 2 standard)
  execute_process(COMMAND ${compiler} ${standard} -fsyntax-only -Wall -Wextra -Werror -I${INCLUDE} ${WORK}/${source}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${source} does not compile against the public headers alone:\n${err}")
  endif()
endforeach()

# The driver's, the platform's and the rig's own headers, and the register map.
foreach(header BoardCall.h BoardTable.h BoardManagement.h CallRules.h InterruptFifo.h Interrupts.h
               TimerBlock.h CurrentRig.h Registers.h RigLayout.h Rig.h Board.h)
  foreach(form "<${header}>" "\"${header}\"" "<zorvel48/${header}>")
    file(WRITE ${WORK}/private.cpp "#include ${form}\n")
    execute_process(COMMAND ${CXX} -fsyntax-only -I${INCLUDE} ${WORK}/private.cpp
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(rc EQUAL 0 OR NOT err MATCHES "No such file or directory|file not found")
      message(FATAL_ERROR "#include ${form} is reachable from the public include folder:\n${err}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK})
message(STATUS "public headers compile alone; no private header is reachable")
