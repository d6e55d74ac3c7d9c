# Part of the install step (see install.cmake). ORVAK_FILL_STEP says which:
#   files        fill the data source, web server and unit templates with the
#                paths of this installation and install them
#   sample-data  copy the sample database into the variable data folder,
#                unless a database is there already
# CMAKE_INSTALL_PREFIX is the prefix being installed to (a relative one is
# taken from the current folder, as the files are); DESTDIR, when set, is
# only where the files are put, never part of the paths they name.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
# Configuration and variable data where Debian keeps them for /usr, under
# the prefix otherwise.
if(prefix MATCHES "^/usr/?$")
  set(ORVAK_SYSCONF_DIR /etc)
  set(ORVAK_STATE_DIR /var/lib/orvak3)
else()
  set(ORVAK_SYSCONF_DIR "${prefix}/etc")
  set(ORVAK_STATE_DIR "${prefix}/var/lib/orvak3")
endif()
set(ORVAK_CONF_DIR "${ORVAK_SYSCONF_DIR}/orvak3")
set(ORVAK_CGI_DIR "${prefix}/${ORVAK_INSTALL_CGIDIR}")
set(ORVAK_DATA_DIR "${prefix}/${ORVAK_INSTALL_DATADIR}")
set(ORVAK_WWW_DIR "${ORVAK_DATA_DIR}/www")
# The sample data source, as the web server files and units name it.
set(ORVAK_ODBCSYSINI "${ORVAK_CONF_DIR}")
set(ORVAK_ODBCINI "${ORVAK_CONF_DIR}/odbc.ini")
set(ORVAK_DATABASE "${ORVAK_STATE_DIR}/orvak.db")
foreach(path ORVAK_CGI_DIR ORVAK_DATA_DIR ORVAK_CONF_DIR ORVAK_STATE_DIR ORVAK_FASTCGI_SOCKET
    ORVAK_FCGIWRAP_SOCKET)
  if("${${path}}" MATCHES "[\"\\\\ ;#{}$]")
    message(FATAL_ERROR "The install path ${${path}} holds a space, quote, backslash or one of ;#{}$, which the web server files cannot carry")
  endif()
endforeach()

if(ORVAK_FILL_STEP STREQUAL "sample-data")
  # A database there already (the administrator's, or one kept from an
  # earlier install) stays.
  if(EXISTS "$ENV{DESTDIR}${ORVAK_STATE_DIR}/orvak.db")
    message(STATUS "Kept: $ENV{DESTDIR}${ORVAK_STATE_DIR}/orvak.db")
  elseif(EXISTS "${ORVAK_SAMPLE_DB}")
    file(INSTALL DESTINATION "${ORVAK_STATE_DIR}" TYPE FILE
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
      FILES "${ORVAK_SAMPLE_DB}")
  endif()
  return()
endif()

include("${CMAKE_CURRENT_LIST_DIR}/fill_template.cmake")

# One folder per prefix, so installs to different prefixes at the same time
# do not write over each other's files.
string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(out "${ORVAK_FILL_DIR}/${key}")
# The web server snippets are the checkout's web/ ones, which its private
# servers include too.
foreach(entry
    "${ORVAK_TEMPLATES}/odbcinst.ini.in|${ORVAK_CONF_DIR}|odbcinst.ini"
    "${ORVAK_TEMPLATES}/odbc.ini.in|${ORVAK_CONF_DIR}|odbc.ini"
    "${ORVAK_WEB_TEMPLATES}/apache-orvak3.conf.in|${ORVAK_SYSCONF_DIR}/apache2/conf-available|orvak3.conf"
    "${ORVAK_WEB_TEMPLATES}/lighttpd-orvak3.conf.in|${ORVAK_SYSCONF_DIR}/lighttpd/conf-available|50-orvak3.conf"
    "${ORVAK_WEB_TEMPLATES}/nginx-orvak3.conf.in|${ORVAK_SYSCONF_DIR}/nginx/snippets|orvak3.conf"
    "${ORVAK_WEB_TEMPLATES}/nginx-orvak3-fastcgi.conf.in|${ORVAK_SYSCONF_DIR}/nginx/snippets|orvak3-fastcgi.conf"
    "${ORVAK_TEMPLATES}/orvak3-fastcgi.socket.in|${prefix}/${ORVAK_INSTALL_SYSTEMDDIR}|orvak3-fastcgi.socket"
    "${ORVAK_TEMPLATES}/orvak3-fastcgi.service.in|${prefix}/${ORVAK_INSTALL_SYSTEMDDIR}|orvak3-fastcgi.service")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 template)
  list(GET parts 1 destination)
  list(GET parts 2 name)
  string(MD5 folder "${destination}")
  file(MAKE_DIRECTORY "${out}/${folder}")
  orvak_fill_template("${template}" "${out}/${folder}/${name}")
  file(INSTALL DESTINATION "${destination}" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES "${out}/${folder}/${name}")
endforeach()
