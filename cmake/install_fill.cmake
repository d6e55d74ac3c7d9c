# Part of the install step (see install.cmake): fill the data source and web
# server templates with the paths of this installation and install them.
# CMAKE_INSTALL_PREFIX is the prefix being installed to; DESTDIR, when set,
# is only where the files are put, never part of the paths they name.
set(ORVAK_CGI_DIR "${CMAKE_INSTALL_PREFIX}/${ORVAK_INSTALL_CGIDIR}")
set(ORVAK_DATA_DIR "${CMAKE_INSTALL_PREFIX}/${ORVAK_INSTALL_DATADIR}")
foreach(path ORVAK_CGI_DIR ORVAK_DATA_DIR)
  if("${${path}}" MATCHES "[\"\\\\ ]")
    message(FATAL_ERROR "The install path ${${path}} holds a space, quote or backslash, which the web server snippets cannot carry")
  endif()
endforeach()

# One folder per prefix, so installs to different prefixes at the same time
# do not write over each other's files.
string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(out "${ORVAK_FILL_DIR}/${key}")
file(MAKE_DIRECTORY "${out}")
foreach(pair
    "odbcinst.ini.in|.|odbcinst.ini"
    "odbc.ini.in|.|odbc.ini"
    "lighttpd-orvak3.conf.in|lighttpd|orvak3.conf"
    "apache-orvak3.conf.in|apache|orvak3.conf"
    "nginx-orvak3.conf.in|nginx|orvak3.conf")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 template)
  list(GET parts 1 sub)
  list(GET parts 2 name)
  file(MAKE_DIRECTORY "${out}/${sub}")
  configure_file("${ORVAK_TEMPLATES}/${template}" "${out}/${sub}/${name}" @ONLY)
  set(destination "${ORVAK_DATA_DIR}")
  if(NOT sub STREQUAL ".")
    set(destination "${ORVAK_DATA_DIR}/${sub}")
  endif()
  file(INSTALL DESTINATION "${destination}" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES "${out}/${sub}/${name}")
endforeach()
