# Fails when a source file of library/ writes to the standard streams: std::cout, std::cerr,
# std::clog, <iostream>, or stdio's printing to stdout and stderr. The library reports through
# the sinks, callbacks and results its caller passes in (snprintf into a buffer is fine).
#
# Usage: cmake -DSOURCE_DIR=<repository> -P library_is_silent.cmake

file(GLOB_RECURSE sources ${SOURCE_DIR}/library/*.h ${SOURCE_DIR}/library/*.cpp
     ${SOURCE_DIR}/library/*.h.in)
if(NOT sources)
  message(FATAL_ERROR "No sources found under ${SOURCE_DIR}/library")
endif()

# Each a regular expression matched against a line with its // comment removed.
set(printing
    "std::(cout|cerr|clog|wcout|wcerr|wclog)"
    "#[ \t]*include[ \t]*<iostream>"
    "(^|[^A-Za-z0-9_])(printf|vprintf|fprintf|vfprintf|puts|fputs|putchar|putc|fputc|perror|fwrite)[ \t]*\\("
    "(^|[^A-Za-z0-9_])(stdout|stderr)([^A-Za-z0-9_]|$)")

set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "//.*$" "" code "${line}")
    foreach(pattern ${printing})
      if(code MATCHES "${pattern}")
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
        string(APPEND found "\n  ${shown}:${number}: ${line}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR "library/ writes to the standard streams:${found}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files of library/ checked: none writes to the standard streams")
