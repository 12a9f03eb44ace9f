# Formats the manual page MANUAL as plain text into TEXT, with GROFF: ASCII,
# no overstriking for bold or underline, and CR LF line ends, as Windows'
# editors show them.
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u -P-o ${MANUAL}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "groff could not format ${MANUAL}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
