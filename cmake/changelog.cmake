# cmake -DINPUT=NEWS.md -DOUTPUT=changelog -DMAINTAINER="Name <mail>"
#       -DVERSION=1.2.3 -P changelog.cmake
# Writes NEWS.md as a Debian changelog: each "## VERSION (YYYY-MM-DD)"
# section becomes an entry, its "- " items the entry's "  * " items, their
# indented lines its continuation lines. Anything else (the title, plain
# paragraphs) is left out.
file(STRINGS ${INPUT} lines ENCODING UTF-8)
set(text "")
set(version "")
function(close_entry)
  if(version)
    execute_process(COMMAND date -u -R -d "${date}"
                    OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "NEWS.md: bad date ${date} for ${version}")
    endif()
    set(text "${text}\n -- ${MAINTAINER}  ${stamp}\n" PARENT_SCOPE)
  endif()
endfunction()
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][0-9.]*) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    close_entry()
    if(version)
      string(APPEND text "\n")
    endif()
    if(NOT version AND NOT CMAKE_MATCH_1 STREQUAL VERSION)
      message(FATAL_ERROR "NEWS.md begins with ${CMAKE_MATCH_1}, "
                          "the project is ${VERSION}")
    endif()
    set(version ${CMAKE_MATCH_1})
    set(date ${CMAKE_MATCH_2})
    string(APPEND text "areastamp (${version}) unstable; urgency=medium\n\n")
  elseif(version AND line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(version AND line MATCHES "^  (.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
close_entry()
if(NOT version)
  message(FATAL_ERROR "NEWS.md has no \"## VERSION (YYYY-MM-DD)\" section")
endif()
file(WRITE ${OUTPUT} "${text}")
