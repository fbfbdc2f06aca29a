# The installed program answers --version and --help on the command line, with no display
# at all: where it does not, it aborts for want of one, or opens its window and never ends.
#   cmake -DPROGRAM=<prefix>/bin/QLX -DVERSION=.. -P check-command-line.cmake
foreach(option --version --help)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            --unset=QT_QPA_PLATFORM QLX_SPEECH=off ${PROGRAM} ${option}
    TIMEOUT 20
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "QLX ${option}: ${rc}\n${out}${err}")
  endif()
  set(answer_--version "QLX ${VERSION}")
  set(answer_--help "--version")
  string(FIND "${out}" "${answer_${option}}" at)
  if(at LESS 0)
    message(FATAL_ERROR "QLX ${option} does not say \"${answer_${option}}\":\n${out}")
  endif()
endforeach()
