# Installation (cmake --install), which the Debian packages (debian/) are
# made from. Every path an installed file names is fixed when configuring,
# from CMAKE_INSTALL_PREFIX and GNUInstallDirs' folders: install under
# another prefix by configuring a build for it. DESTDIR only says where the
# files are put.
#
# Under the install prefix:
#   lib/cgi-bin/orvak3                     the program (bin/orvak3 links to it)
#   <libdir>/orvak3/orvak_mapi_smtp.so     the mail transport module, found with
#                                          no setting by pages linked with the
#                                          installed mail sender
#   include/orvak3/cgi/                    public headers of the CGI library
#                                          (included as "cgi/html.h")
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
# Configuration and variable data in GNUInstallDirs' sysconfdir and
# localstatedir (/etc and /var for the prefix /usr, <prefix>/etc and
# <prefix>/var otherwise):
#   <sysconfdir>/orvak3/odbc.ini, odbcinst.ini   the sample data source ORVAK
#   <sysconfdir>/apache2/conf-available/orvak3.conf,
#   <sysconfdir>/lighttpd/conf-available/50-orvak3.conf,
#   <sysconfdir>/nginx/snippets/orvak3.conf, orvak3-fastcgi.conf
#                                          web server configuration
#   <localstatedir>/lib/orvak3/orvak.db    the sample database the data source
#                                          names (component sample-data; the
#                                          package's postinst makes it)
# The data source and the database are for root and the group that runs
# the program only (0640); a plain install leaves them to the installing
# user, the package gives them to the group orvak3.
#
# Components: runtime (the package orvak3), dev (liborvak-cgi-dev),
# sample-data (the copy of the sample database in the variable data
# folder, kept when one is there).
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
# (The units' folder may be absolute: a package puts them where systemd
# looks, whatever the prefix.)
set(ORVAK_INSTALL_SYSTEMDDIR "lib/systemd/system" CACHE STRING
  "Folder for the systemd units, under the prefix or absolute")
# The headers in a folder of the project's own; pages still include them
# as "cgi/html.h" (the pkg-config files and the CMake package add it).
set(ORVAK_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/orvak3")
set(ORVAK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/orvak_cgi")
set(ORVAK_INSTALL_RUNTIME_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${ORVAK_DEB_PACKAGE}")
set(ORVAK_INSTALL_DEV_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${ORVAK_DEB_DEV_PACKAGE}")
foreach(dir ORVAK_INSTALL_CGIDIR ORVAK_INSTALL_MODULEDIR ORVAK_INSTALL_DATADIR
    CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the install prefix")
  endif()
endforeach()
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  message(FATAL_ERROR "CMAKE_INSTALL_PREFIX must be absolute: the installed files name it")
endif()
# The persistent workers' units: their own user (the package makes it), the
# web server's group (which may open the socket), the socket, and how many
# workers.
set(ORVAK_USER "orvak3" CACHE STRING "The persistent workers' user and group")
set(ORVAK_WEB_GROUP "www-data" CACHE STRING "The web server's group, which may open the workers' socket")
set(ORVAK_FASTCGI_SOCKET "/run/orvak3/orvak3.sock" CACHE STRING "The persistent workers' socket")
set(ORVAK_FASTCGI_WORKERS 4 CACHE STRING "How many persistent workers the service starts")
# The socket Debian's fcgiwrap service listens on, which the nginx CGI
# snippet passes the program's requests to.
set(ORVAK_FCGIWRAP_SOCKET "/run/fcgiwrap.socket" CACHE STRING "The socket fcgiwrap listens on, for nginx")
find_program(ORVAK_MULTIWATCH multiwatch)
if(NOT ORVAK_MULTIWATCH)
  set(ORVAK_MULTIWATCH /usr/bin/multiwatch)
endif()

# The paths of this installation, as its files name them.
set(ORVAK_SYSCONF_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}")
set(ORVAK_CONF_DIR "${ORVAK_SYSCONF_DIR}/orvak3")
set(ORVAK_STATE_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/orvak3")
set(ORVAK_CGI_DIR "${CMAKE_INSTALL_PREFIX}/${ORVAK_INSTALL_CGIDIR}")
set(ORVAK_DATA_DIR "${CMAKE_INSTALL_PREFIX}/${ORVAK_INSTALL_DATADIR}")
set(ORVAK_MODULE_DIR "${CMAKE_INSTALL_PREFIX}/${ORVAK_INSTALL_MODULEDIR}")
set(ORVAK_WWW_DIR "${ORVAK_DATA_DIR}/www")
set(ORVAK_ODBCSYSINI "${ORVAK_CONF_DIR}")
set(ORVAK_ODBCINI "${ORVAK_CONF_DIR}/odbc.ini")
set(ORVAK_DATABASE "${ORVAK_STATE_DIR}/orvak.db")
foreach(path ORVAK_CGI_DIR ORVAK_DATA_DIR ORVAK_CONF_DIR ORVAK_STATE_DIR ORVAK_MODULE_DIR
    ORVAK_FASTCGI_SOCKET ORVAK_FCGIWRAP_SOCKET)
  if("${${path}}" MATCHES "[\"\\\\ ;#{}$]")
    message(FATAL_ERROR "The install path ${${path}} holds a space, quote, backslash or one of ;#{}$, which the web server files cannot carry")
  endif()
endforeach()

# The installed mail sender looks for its module in the module folder of
# this installation (mail/mail_module_folder.h), and relative to the
# program's folder, so that a copied tree still works.
target_compile_definitions(orvak_mail PRIVATE ORVAK_MAIL_MODULE_FOLDER="${ORVAK_MODULE_DIR}")
file(RELATIVE_PATH module_from_cgi "/prefix/${ORVAK_INSTALL_CGIDIR}" "/prefix/${ORVAK_INSTALL_MODULEDIR}")
target_compile_definitions(orvak_mail PRIVATE ORVAK_MAIL_MODULE_FROM_PROGRAM="${module_from_cgi}")

# Files made for the installation: compressed manual pages and changelog,
# the filled-in templates.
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

# An install under another prefix than the configured one would name
# paths where nothing lies: refused.
install(CODE "
  get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  if(NOT prefix STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    message(FATAL_ERROR \"This build is configured for the prefix ${CMAKE_INSTALL_PREFIX}, which its files name; configure a build with -DCMAKE_INSTALL_PREFIX=\${prefix} to install there\")
  endif()
" ALL_COMPONENTS)

# ---- Program and module (orvak3) ----
install(TARGETS orvak3 RUNTIME DESTINATION "${ORVAK_INSTALL_CGIDIR}" COMPONENT runtime)
install(TARGETS orvak_mapi_smtp LIBRARY DESTINATION "${ORVAK_INSTALL_MODULEDIR}" COMPONENT runtime)
# On the command line as orvak3 (--help, --version, -I/-O); web servers run
# the one in the CGI folder.
file(RELATIVE_PATH program_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${ORVAK_INSTALL_CGIDIR}/orvak3")
file(MAKE_DIRECTORY "${ORVAK_INSTALL_BUILD}/bin")
file(CREATE_LINK "${program_from_bin}" "${ORVAK_INSTALL_BUILD}/bin/orvak3" SYMBOLIC)
install(FILES "${ORVAK_INSTALL_BUILD}/bin/orvak3" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)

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
  INCLUDES DESTINATION "${ORVAK_INSTALL_INCLUDEDIR}")
# Only the CGI library's headers are public (request input, HTML writer,
# request driver, FastCGI loop, mail sender); the mail sender's transport
# calls stay inside the library.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/cgi/include/cgi" "${PROJECT_SOURCE_DIR}/mail/include/cgi"
  DESTINATION "${ORVAK_INSTALL_INCLUDEDIR}" COMPONENT dev FILES_MATCHING PATTERN "*.h")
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
set(sample_db "${ORVAK_INSTALL_BUILD}/orvak.db")
if(ORVAK_SQLITE3)
  add_custom_command(OUTPUT "${sample_db}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${sample_db}.tmp"
    COMMAND "${ORVAK_SQLITE3}" -bail "${sample_db}.tmp" ".read ${PROJECT_SOURCE_DIR}/data/customers.sql"
    COMMAND "${CMAKE_COMMAND}" -E rename "${sample_db}.tmp" "${sample_db}"
    DEPENDS "${PROJECT_SOURCE_DIR}/data/customers.sql"
    COMMENT "Building the sample database"
    VERBATIM)
  add_custom_target(orvak_sample_db ALL DEPENDS "${sample_db}")
  install(FILES "${sample_db}" DESTINATION "${ORVAK_INSTALL_DATADIR}" COMPONENT runtime)
  # The copy the data source names, kept when a database is there already
  # (the administrator's, or one from an earlier install).
  install(CODE "
    set(db \"\$ENV{DESTDIR}${ORVAK_DATABASE}\")
    if(EXISTS \"\${db}\")
      message(STATUS \"Kept: \${db}\")
    else()
      file(INSTALL DESTINATION \"${ORVAK_STATE_DIR}\" TYPE FILE
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ FILES \"${sample_db}\")
    endif()
  " COMPONENT sample-data)
else()
  message(WARNING "sqlite3 not found: the sample database is not installed (scripts/setup installs it)")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/data/customers.sql" DESTINATION "${ORVAK_INSTALL_DATADIR}" COMPONENT runtime)
# The search form pages: the classic one, and the modern style's
# (ORVAK_SEARCH_URL=/orvak3/search.html points the modern listing at it).
install(FILES "${PROJECT_SOURCE_DIR}/web/index.html" "${PROJECT_SOURCE_DIR}/web/search.html"
  DESTINATION "${ORVAK_INSTALL_DATADIR}/www" COMPONENT runtime)
orvak_install_man("${PROJECT_SOURCE_DIR}/docs/orvak3.1" 1 runtime)
orvak_install_man("${PROJECT_SOURCE_DIR}/docs/orvak_cgi.3" 3 dev)

# The licence in the machine-readable form Debian reads (the packages'
# debian/copyright), and the changes, in each package's documentation
# folder; the Debian packages make their own (debian/rules).
orvak_gzip("${PROJECT_SOURCE_DIR}/CHANGELOG" "${ORVAK_INSTALL_BUILD}/changelog.gz")
foreach(pair "runtime|${ORVAK_INSTALL_RUNTIME_DOCDIR}" "dev|${ORVAK_INSTALL_DEV_DOCDIR}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 docdir)
  install(FILES "${PROJECT_SOURCE_DIR}/debian/copyright" "${ORVAK_INSTALL_BUILD}/changelog.gz"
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

# The data source, the web server files and the units, filled in now with
# the paths of this installation. The web server snippets are the
# checkout's web/ ones, which its private servers include too. odbc.ini may
# hold a password: no other user may read it.
include("${CMAKE_CURRENT_LIST_DIR}/fill_template.cmake")
set(filled "${ORVAK_INSTALL_BUILD}/filled")
foreach(entry
    "cmake/templates/odbcinst.ini.in|${ORVAK_CONF_DIR}|odbcinst.ini|0644"
    "cmake/templates/odbc.ini.in|${ORVAK_CONF_DIR}|odbc.ini|0640"
    "web/apache-orvak3.conf.in|${ORVAK_SYSCONF_DIR}/apache2/conf-available|orvak3.conf|0644"
    "web/lighttpd-orvak3.conf.in|${ORVAK_SYSCONF_DIR}/lighttpd/conf-available|50-orvak3.conf|0644"
    "web/nginx-orvak3.conf.in|${ORVAK_SYSCONF_DIR}/nginx/snippets|orvak3.conf|0644"
    "web/nginx-orvak3-fastcgi.conf.in|${ORVAK_SYSCONF_DIR}/nginx/snippets|orvak3-fastcgi.conf|0644"
    "web/orvak3-fastcgi.socket.in|${ORVAK_INSTALL_SYSTEMDDIR}|orvak3-fastcgi.socket|0644"
    "web/orvak3-fastcgi.service.in|${ORVAK_INSTALL_SYSTEMDDIR}|orvak3-fastcgi.service|0644")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 template)
  list(GET parts 1 destination)
  list(GET parts 2 name)
  list(GET parts 3 mode)
  string(MD5 folder "${destination}")
  orvak_fill_template("${PROJECT_SOURCE_DIR}/${template}" "${filled}/${folder}/${name}")
  set(permissions OWNER_READ OWNER_WRITE GROUP_READ)
  if(mode STREQUAL "0644")
    list(APPEND permissions WORLD_READ)
  endif()
  install(FILES "${filled}/${folder}/${name}" DESTINATION "${destination}"
    PERMISSIONS ${permissions} COMPONENT runtime)
endforeach()
