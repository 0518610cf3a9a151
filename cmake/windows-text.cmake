# cmake -DINPUT=... -DOUTPUT=... [-DGROFF=groff] -P windows-text.cmake
# Writes INPUT with CR LF line ends; with GROFF, INPUT is a manual page and
# is written as plain text (no bold, underline or escape sequences).
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${INPUT}
                  OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "groff could not render ${INPUT}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
