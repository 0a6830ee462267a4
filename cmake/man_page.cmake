# Writes OUT, the gzip-compressed manual page of PROGRAM (called NAME) in
# section 1, from what `PROGRAM --help` prints, kept as it stands.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
# roff: a backslash is written \e, and a line must not start with . or '.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TOUPPER ${NAME} title)
file(WRITE ${OUT}.roff
  ".TH ${title} 1 \"\" \"morvane-server ${VERSION}\" \"Morvane server tools\"\n"
  ".SH NAME\n${NAME} \\- ${SUMMARY}\n"
  ".SH SYNOPSIS AND DESCRIPTION\n.nf\n${help}.fi\n"
  ".SH SEE ALSO\n"
  ".BR mvserver (1),\n.BR mvpublish (1),\n.BR mvdb (1),\n.BR mvclient (1)\n")
execute_process(COMMAND gzip -9n -c ${OUT}.roff OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
file(REMOVE ${OUT}.roff)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of ${OUT} failed")
endif()
