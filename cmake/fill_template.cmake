# The one way a template of this project is filled: every @NAME@ in it is
# replaced by the value of the CMake variable NAME (configure_file with
# @ONLY, so ${...} and the rest of the text stay as they are). A
# placeholder without a value is an error, never an empty string, so a
# template and whoever fills it cannot drift apart.
#
# Included by the install step: orvak_fill_template(TEMPLATE OUTPUT) with
# the values as variables of the caller. Run as a script by the scripts,
# the benchmarks and the tests:
#   cmake -DTEMPLATE=FILE -DOUTPUT=FILE [-DNAME=VALUE ...] -P cmake/fill_template.cmake
# A value may hold anything but a line end; an empty one is a value too.

function(orvak_fill_template template output)
  file(READ "${template}" text)
  # What configure_file takes for a placeholder.
  string(REGEX MATCHALL "@[A-Za-z0-9_/.+-]+@" placeholders "${text}")
  list(REMOVE_DUPLICATES placeholders)
  set(missing "")
  foreach(placeholder IN LISTS placeholders)
    string(REGEX REPLACE "^@(.*)@$" "\\1" name "${placeholder}")
    if(NOT DEFINED ${name})
      list(APPEND missing "${placeholder}")
    elseif("${${name}}" MATCHES "\n")
      message(FATAL_ERROR "${template}: the value of ${placeholder} holds a line end")
    endif()
  endforeach()
  if(missing)
    string(REPLACE ";" " " missing "${missing}")
    message(FATAL_ERROR "${template}: no value for ${missing}")
  endif()
  configure_file("${template}" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED TEMPLATE OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR "usage: cmake -DTEMPLATE=FILE -DOUTPUT=FILE [-DNAME=VALUE ...] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  orvak_fill_template("${TEMPLATE}" "${OUTPUT}")
endif()
