# The tools' man pages, made from their --help and --version by help2man when they are built, and
# installed with them; and the rig tool's bash completion. Without help2man the pages are left out
# with a notice (Debian help2man).
find_program(ZORVEL48_HELP2MAN help2man)
set(ZORVEL48_MAN_PAGES
  "zorvel48-sim|create, inspect, drive and reset a simulated Zorvel48 rig"
  "zorvel48-latency|how soon the Zorvel48 driver's interrupt routine runs, on a private simulated rig")
if(ZORVEL48_HELP2MAN)
  set(pages)
  foreach(entry ${ZORVEL48_MAN_PAGES})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 tool)
    list(GET entry 1 name)
    set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
    # A private rig name and runtime folder: --help and --version must not need a rig, and none is made.
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env ZORVEL48_RIG=z48-help2man
              ${ZORVEL48_HELP2MAN} --no-info --section 1 --name "${name}" --output ${page} $<TARGET_FILE:${tool}>
      DEPENDS ${tool}
      COMMENT "Man page ${tool}.1"
      VERBATIM)
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(zorvel48_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "Man pages left out: help2man not found (Debian help2man)")
endif()

# bash-completion finds it under <prefix>/share for /usr and /usr/local; elsewhere through XDG_DATA_DIRS.
install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/zorvel48-sim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
