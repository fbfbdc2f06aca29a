# The installed program answers --version on the command line, without a window: where
# it does not, it opens its window instead and never ends.
#   cmake -DPROGRAM=<DESTDIR>/usr/bin/QLX -DVERSION=.. -P check-version.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen QLX_SPEECH=off
          ${PROGRAM} --version
  TIMEOUT 20
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "QLX --version: ${rc} (no answer means it opened its window)\n${out}${err}")
endif()
string(FIND "${out}" "${VERSION}" at)
if(at LESS 0)
  message(FATAL_ERROR "QLX --version does not name version ${VERSION}:\n${out}")
endif()
