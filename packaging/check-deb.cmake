# Builds the Debian package into a scratch folder and checks it: lintian finds no
# error nor warning, and the dependencies were computed from the binary and name what the
# program needs at run time.
#   cmake -DBUILD_DIR=.. -DWORK=.. -DCPACK=.. -DLINTIAN=.. -P check-deb.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB deb ${WORK}/*.deb)
list(LENGTH deb count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}")
endif()

execute_process(COMMAND dpkg-deb --field ${deb} Depends Recommends
  RESULT_VARIABLE rc OUTPUT_VARIABLE fields)
foreach(needed "libqt5bluetooth5" "libqt5texttospeech5" "libzip4" "bluez"
               "speech-dispatcher-espeak-ng" "fonts-wqy-microhei" "Recommends: libreoffice-calc")
  string(FIND "${fields}" "${needed}" at)
  if(at LESS 0)
    message(FATAL_ERROR "The package's dependencies lack ${needed}:\n${fields}")
  endif()
endforeach()

execute_process(COMMAND ${LINTIAN} --fail-on error,warning --display-info ${deb}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian: ${rc}")
endif()
