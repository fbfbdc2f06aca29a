# cmake -DSOURCE=file -DTARGET=file.gz -P gzip.cmake
# Best compression and no name or time stamp inside, so the same input gives the same bytes.
execute_process(COMMAND gzip -9 -n -c ${SOURCE} OUTPUT_FILE ${TARGET}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${TARGET}.tmp)
  message(FATAL_ERROR "gzip ${SOURCE}: ${rc}")
endif()
file(RENAME ${TARGET}.tmp ${TARGET})
