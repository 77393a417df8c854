# cmake -DINPUT=file -DOUTPUT=file.gz -P gzip.cmake: compresses as Debian wants, with no name or
# time stamp in the header (-n), so that the same input always gives the same bytes.
execute_process(COMMAND "${GZIP}" -9n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "gzip failed on ${INPUT}")
endif()
