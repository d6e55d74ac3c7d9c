# Installation (cmake --install) and the Debian packages (cpack -G DEB).
#
# Under the install prefix:
#   lib/cgi-bin/orvak3                     the program (bin/orvak3 links to it)
#   <libdir>/orvak3/orvak_mapi_smtp.so     the mail transport module, found with
#                                          no setting by pages linked with the
#                                          installed mail sender
#   include/cgi/                           public headers of the CGI library
#   <libdir>/liborvak_{cgi,mail,module,fastcgi}.a  the static libraries
#   <libdir>/pkgconfig/orvak_{cgi,mail,fastcgi}.pc pkg-config files
#   <libdir>/cmake/orvak_cgi/              find_package(orvak_cgi)
#   share/orvak3/                          the sample database as shipped, its
#                                          SQL, and the search form page (www/)
#   share/man/man1/orvak3.1.gz             the manual page
#   share/man/man3/orvak_cgi.3.gz          the CGI library's overview page
#   share/doc/<package>/                   copyright, changelog; the library's
#                                          example
#   lib/systemd/system/orvak3-fastcgi.*    the units of the persistent workers
# Configuration and variable data, where Debian keeps them for the prefix
# /usr (under any other prefix: <prefix>/etc and <prefix>/var/lib):
#   /etc/orvak3/odbc.ini, odbcinst.ini     the sample data source ORVAK
#   /etc/apache2/conf-available/orvak3.conf, /etc/lighttpd/conf-available/
#   50-orvak3.conf, /etc/nginx/snippets/orvak3.conf, orvak3-fastcgi.conf
#                                          web server configuration
#   /var/lib/orvak3/orvak.db               the sample database the data source
#                                          names (the package's postinst makes
#                                          it from the shipped copy)
# The data source, the web server files and the units name installed paths;
# they are filled in when installing, so `cmake --install --prefix` and the
# packages both get their own.
#
# Components: runtime (the package orvak3), dev (the package
# liborvak-cgi-dev), sample-data (the copy of the sample database in the
# variable data folder; plain installs only, the package's postinst makes it).
include(CMakePackageConfigHelpers)

# Libraries in Debian's multiarch folder (lib/x86_64-linux-gnu) under every
# prefix, where the linker, pkg-config and find_package look on Debian (also
# under /usr/local). A build folder configured before this, with "lib"
# cached, is moved over once; a folder chosen later is kept.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND NOT DEFINED ORVAK_LIBDIR_MULTIARCH)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib")
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
      "Object code libraries (lib/<multiarch>)" FORCE)
  endif()
  if("$CACHE{ORVAK_INSTALL_MODULEDIR}" STREQUAL "lib/orvak3")
    unset(ORVAK_INSTALL_MODULEDIR CACHE)
  endif()
  set(ORVAK_LIBDIR_MULTIARCH ON CACHE INTERNAL "The library folder was set to the multiarch one")
endif()
include(GNUInstallDirs)

set(ORVAK_VERSION ${PROJECT_VERSION})
set(ORVAK_DEB_PACKAGE orvak3)
set(ORVAK_DEB_DEV_PACKAGE liborvak-cgi-dev)
set(ORVAK_INSTALL_CGIDIR "lib/cgi-bin" CACHE STRING "Folder for the CGI program, under the prefix")
set(ORVAK_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/orvak3" CACHE STRING
  "Folder for the mail transport module, under the prefix")
set(ORVAK_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/orvak3" CACHE STRING
  "Folder for the shipped sample database and the search form page, under the prefix")
set(ORVAK_INSTALL_SYSTEMDDIR "lib/systemd/system" CACHE STRING
  "Folder for the systemd units, under the prefix")
set(ORVAK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/orvak_cgi")
set(ORVAK_INSTALL_RUNTIME_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${ORVAK_DEB_PACKAGE}")
set(ORVAK_INSTALL_DEV_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${ORVAK_DEB_DEV_PACKAGE}")
foreach(dir ORVAK_INSTALL_CGIDIR ORVAK_INSTALL_MODULEDIR ORVAK_INSTALL_DATADIR ORVAK_INSTALL_SYSTEMDDIR
    CMAKE_INSTALL_LIBDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the install prefix, so the tree can move")
  endif()
endforeach()
# The persistent workers' units: the web server's user (who may open the
# socket, and whom the workers run as), the socket, and how many workers.
set(ORVAK_WEB_USER "www-data" CACHE STRING "The web server's user: the persistent workers' user and socket owner")
set(ORVAK_FASTCGI_SOCKET "/run/orvak3/orvak3.sock" CACHE STRING "The persistent workers' socket")
set(ORVAK_FASTCGI_WORKERS 4 CACHE STRING "How many persistent workers the service starts")
# The socket Debian's fcgiwrap service listens on, which the nginx CGI
# snippet passes the program's requests to.
set(ORVAK_FCGIWRAP_SOCKET "/run/fcgiwrap.socket" CACHE STRING "The socket fcgiwrap listens on, for nginx")
find_program(ORVAK_MULTIWATCH multiwatch)
if(NOT ORVAK_MULTIWATCH)
  set(ORVAK_MULTIWATCH /usr/bin/multiwatch)
endif()

# A page finds the module relative to its own folder too, so that an
# installed tree still works after it was moved.
file(RELATIVE_PATH module_from_cgi "/prefix/${ORVAK_INSTALL_CGIDIR}" "/prefix/${ORVAK_INSTALL_MODULEDIR}")
target_compile_definitions(orvak_mail PRIVATE ORVAK_MAIL_MODULE_FROM_PROGRAM="${module_from_cgi}")

# Files made for the installation: compressed manual pages and changelog,
# the copyright file, the link to the program.
set(ORVAK_INSTALL_BUILD "${PROJECT_BINARY_DIR}/install")
find_program(ORVAK_GZIP gzip REQUIRED)
set(orvak_gzipped "")
# gzip -9n: the most compression, and no name or time stamp in the file, so
# that the same text gives the same bytes.
function(orvak_gzip source output)
  get_filename_component(folder "${output}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  add_custom_command(OUTPUT "${output}"
    COMMAND sh -c "\"$1\" -9nc <\"$2\" >\"$3.tmp\" && mv -f \"$3.tmp\" \"$3\"" sh
            "${ORVAK_GZIP}" "${source}" "${output}"
    DEPENDS "${source}"
    VERBATIM)
  set(orvak_gzipped ${orvak_gzipped} "${output}" PARENT_SCOPE)
endfunction()
# A manual page, compressed, into man<section> of the component's package.
function(orvak_install_man source section component)
  get_filename_component(name "${source}" NAME)
  orvak_gzip("${source}" "${ORVAK_INSTALL_BUILD}/man/${name}.gz")
  set(orvak_gzipped ${orvak_gzipped} PARENT_SCOPE)
  install(FILES "${ORVAK_INSTALL_BUILD}/man/${name}.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}" COMPONENT ${component})
endfunction()

# ---- Program and module (orvak3) ----
install(TARGETS orvak3 RUNTIME DESTINATION "${ORVAK_INSTALL_CGIDIR}" COMPONENT runtime)
install(TARGETS orvak_mapi_smtp LIBRARY DESTINATION "${ORVAK_INSTALL_MODULEDIR}" COMPONENT runtime)
# On the command line as orvak3 (--help, --version, -I/-O); web servers run
# the one in the CGI folder.
file(RELATIVE_PATH program_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${ORVAK_INSTALL_CGIDIR}/orvak3")
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvak3\")
  message(STATUS \"Installing: \${link}\")
  get_filename_component(folder \"\${link}\" DIRECTORY)
  file(MAKE_DIRECTORY \"\${folder}\")
  file(REMOVE \"\${link}\")
  file(CREATE_LINK \"${program_from_bin}\" \"\${link}\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
" COMPONENT runtime)

# ---- Library: headers, static libraries, package files (liborvak-cgi-dev) ----
set_target_properties(orvak_cgi PROPERTIES EXPORT_NAME cgi)
set_target_properties(orvak_mail PROPERTIES EXPORT_NAME mail)
set_target_properties(orvak_module PROPERTIES EXPORT_NAME module)
set_target_properties(orvak_fastcgi PROPERTIES EXPORT_NAME fastcgi)
set_target_properties(orvak_framework_headers PROPERTIES EXPORT_NAME framework_headers)
set_target_properties(orvak_mail_headers PROPERTIES EXPORT_NAME mail_headers)
install(TARGETS orvak_cgi orvak_mail orvak_module orvak_fastcgi orvak_framework_headers orvak_mail_headers
  EXPORT orvak_cgiTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
# The installed mail sender names the module folder of its installation,
# which is known only now (a --prefix, cpack's /usr): the one member of its
# archive that holds it is compiled again with it (mail/mail_module_folder.h).
string(REPLACE ";" " " hardening "${ORVAK_HARDENING_COMPILE_FLAGS}")
install(CODE "
  set(ORVAK_CXX \"${CMAKE_CXX_COMPILER}\")
  set(ORVAK_CXX_FLAGS \"${hardening}\")
  set(ORVAK_AR \"${CMAKE_AR}\")
  set(ORVAK_RANLIB \"${CMAKE_RANLIB}\")
  set(ORVAK_MAIL_FOLDER_SOURCE \"${PROJECT_SOURCE_DIR}/mail/mail_module_folder.cpp\")
  set(ORVAK_MAIL_ARCHIVE \"${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:orvak_mail>\")
  set(ORVAK_INSTALL_MODULEDIR \"${ORVAK_INSTALL_MODULEDIR}\")
  set(ORVAK_FILL_DIR \"${ORVAK_INSTALL_BUILD}/filled\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_mail_folder.cmake\")
" COMPONENT dev)
# Only the CGI library's headers are public (request input, HTML writer,
# request driver, FastCGI loop, mail sender); the mail sender's transport
# calls stay inside the library.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/cgi/include/cgi" "${PROJECT_SOURCE_DIR}/mail/include/cgi"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT dev FILES_MATCHING PATTERN "*.h")
install(EXPORT orvak_cgiTargets NAMESPACE orvak:: DESTINATION "${ORVAK_INSTALL_CMAKEDIR}" COMPONENT dev)
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/templates/orvak_cgiConfig.cmake.in"
  "${ORVAK_INSTALL_BUILD}/orvak_cgiConfig.cmake"
  INSTALL_DESTINATION "${ORVAK_INSTALL_CMAKEDIR}"
  PATH_VARS ORVAK_INSTALL_MODULEDIR ORVAK_INSTALL_CGIDIR)
write_basic_package_version_file("${ORVAK_INSTALL_BUILD}/orvak_cgiConfigVersion.cmake"
  VERSION ${ORVAK_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  "${ORVAK_INSTALL_BUILD}/orvak_cgiConfig.cmake"
  "${ORVAK_INSTALL_BUILD}/orvak_cgiConfigVersion.cmake"
  DESTINATION "${ORVAK_INSTALL_CMAKEDIR}" COMPONENT dev)

# The pkg-config files find their prefix from where they lie.
file(RELATIVE_PATH ORVAK_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" ORVAK_PC_UP "${ORVAK_PC_UP}")
set(ORVAK_PC_DL "")
if(CMAKE_DL_LIBS)
  set(ORVAK_PC_DL "-l${CMAKE_DL_LIBS}")
endif()
foreach(pc orvak_cgi orvak_mail orvak_fastcgi)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/templates/${pc}.pc.in" "${ORVAK_INSTALL_BUILD}/${pc}.pc" @ONLY)
  install(FILES "${ORVAK_INSTALL_BUILD}/${pc}.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT dev)
endforeach()
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/contact" DESTINATION "${ORVAK_INSTALL_DEV_DOCDIR}/examples"
  COMPONENT dev)

# ---- Sample data source, web pages, manual, licence and changes ----
# The sample database is built from the SQL file here, so an installation
# serves the listing without a database tool.
find_program(ORVAK_SQLITE3 sqlite3)
if(ORVAK_SQLITE3)
  set(sample_db "${ORVAK_INSTALL_BUILD}/orvak.db")
  add_custom_command(OUTPUT "${sample_db}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${sample_db}.tmp"
    COMMAND "${ORVAK_SQLITE3}" -bail "${sample_db}.tmp" ".read ${PROJECT_SOURCE_DIR}/data/customers.sql"
    COMMAND "${CMAKE_COMMAND}" -E rename "${sample_db}.tmp" "${sample_db}"
    DEPENDS "${PROJECT_SOURCE_DIR}/data/customers.sql"
    COMMENT "Building the sample database"
    VERBATIM)
  add_custom_target(orvak_sample_db ALL DEPENDS "${sample_db}")
  install(FILES "${sample_db}" DESTINATION "${ORVAK_INSTALL_DATADIR}"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT runtime)
else()
  message(WARNING "sqlite3 not found: the sample database is not installed (scripts/setup installs it)")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/data/customers.sql" DESTINATION "${ORVAK_INSTALL_DATADIR}" COMPONENT runtime)
install(FILES "${PROJECT_SOURCE_DIR}/web/index.html" DESTINATION "${ORVAK_INSTALL_DATADIR}/www" COMPONENT runtime)
orvak_install_man("${PROJECT_SOURCE_DIR}/docs/orvak3.1" 1 runtime)
orvak_install_man("${PROJECT_SOURCE_DIR}/docs/orvak_cgi.3" 3 dev)

# The licence in the machine-readable form Debian reads, and the changes,
# in each package's documentation folder.
set(ORVAK_MAINTAINER "orvak3 developers <orvak3-devel@example.org>" CACHE STRING
  "Maintainer of the Debian packages (Name <address>); give your own when you distribute them")
if(NOT ORVAK_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "ORVAK_MAINTAINER must be 'Name <address>', not '${ORVAK_MAINTAINER}'")
endif()
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
# The licence's text without its title and copyright line, each line
# indented, blank lines as " .", as the copyright format wants it.
string(REGEX REPLACE "^.*\nPermission" "Permission" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " ORVAK_LICENCE_TEXT " ${licence}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in" "${ORVAK_INSTALL_BUILD}/copyright" @ONLY)
orvak_gzip("${PROJECT_SOURCE_DIR}/CHANGELOG" "${ORVAK_INSTALL_BUILD}/changelog.gz")
foreach(pair "runtime|${ORVAK_INSTALL_RUNTIME_DOCDIR}" "dev|${ORVAK_INSTALL_DEV_DOCDIR}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 docdir)
  install(FILES "${ORVAK_INSTALL_BUILD}/copyright" "${ORVAK_INSTALL_BUILD}/changelog.gz"
    DESTINATION "${docdir}" COMPONENT ${component})
endforeach()
add_custom_target(orvak_install_files ALL DEPENDS ${orvak_gzipped})

# The SQLite ODBC driver by full path, since the installed odbcinst.ini
# replaces the system's list.
find_file(ORVAK_SQLITE_ODBC_DRIVER libsqlite3odbc.so
  PATHS "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc" /usr/lib/odbc /usr/lib64 /usr/lib
  NO_DEFAULT_PATH)
if(NOT ORVAK_SQLITE_ODBC_DRIVER)
  set(ORVAK_SQLITE_ODBC_DRIVER "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc/libsqlite3odbc.so")
endif()

# Filled in when installing, with the prefix of that installation: the data
# source, the web server files and the units; then, for a plain install,
# the sample database in the variable data folder.
set(fill_settings "
  set(ORVAK_TEMPLATES \"${CMAKE_CURRENT_LIST_DIR}/templates\")
  set(ORVAK_WEB_TEMPLATES \"${PROJECT_SOURCE_DIR}/web\")
  set(ORVAK_FILL_DIR \"${ORVAK_INSTALL_BUILD}/filled\")
  set(ORVAK_INSTALL_CGIDIR \"${ORVAK_INSTALL_CGIDIR}\")
  set(ORVAK_INSTALL_DATADIR \"${ORVAK_INSTALL_DATADIR}\")
  set(ORVAK_INSTALL_SYSTEMDDIR \"${ORVAK_INSTALL_SYSTEMDDIR}\")
  set(ORVAK_SQLITE_ODBC_DRIVER \"${ORVAK_SQLITE_ODBC_DRIVER}\")
  set(ORVAK_WEB_USER \"${ORVAK_WEB_USER}\")
  set(ORVAK_FASTCGI_SOCKET \"${ORVAK_FASTCGI_SOCKET}\")
  set(ORVAK_FCGIWRAP_SOCKET \"${ORVAK_FCGIWRAP_SOCKET}\")
  set(ORVAK_FASTCGI_WORKERS \"${ORVAK_FASTCGI_WORKERS}\")
  set(ORVAK_MULTIWATCH \"${ORVAK_MULTIWATCH}\")
  set(ORVAK_SAMPLE_DB \"${ORVAK_INSTALL_BUILD}/orvak.db\")
")
install(CODE "${fill_settings}
  set(ORVAK_FILL_STEP files)
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_fill.cmake\")
" COMPONENT runtime)
install(CODE "${fill_settings}
  set(ORVAK_FILL_STEP sample-data)
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_fill.cmake\")
" COMPONENT sample-data)

include("${CMAKE_CURRENT_LIST_DIR}/package.cmake")
