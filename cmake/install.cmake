# Installation (cmake --install) and the Debian package (cpack -G DEB).
#
# Under the install prefix:
#   lib/cgi-bin/orvak3                     the program
#   <libdir>/orvak3/orvak_mapi_smtp.so     the mail transport module, found with
#                                          no setting by pages linked with the
#                                          installed mail sender
#   include/cgi/                           public headers of the CGI library
#   <libdir>/liborvak_{cgi,mail,module,fastcgi}.a  the static libraries
#   <libdir>/pkgconfig/orvak_{cgi,mail,fastcgi}.pc pkg-config files
#   <libdir>/cmake/orvak_cgi/              find_package(orvak_cgi)
#   share/orvak3/                          sample data source and database, the
#                                          search form page and web server snippets
#   share/man/man1/orvak3.1                the manual page
#   share/man/man3/orvak_cgi.3             the CGI library's overview page
# The data source and web server files name installed paths; they are filled
# in when installing, so `cmake --install --prefix` and the package both get
# their own.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVAK_VERSION ${PROJECT_VERSION})
set(ORVAK_INSTALL_CGIDIR "lib/cgi-bin" CACHE STRING "Folder for the CGI program, under the prefix")
set(ORVAK_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/orvak3" CACHE STRING
  "Folder for the mail transport module, under the prefix")
set(ORVAK_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/orvak3" CACHE STRING
  "Folder for the sample data source and web server snippets, under the prefix")
set(ORVAK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/orvak_cgi")
foreach(dir ORVAK_INSTALL_CGIDIR ORVAK_INSTALL_MODULEDIR ORVAK_INSTALL_DATADIR CMAKE_INSTALL_LIBDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the install prefix, so the tree can move")
  endif()
endforeach()

# A page finds the module relative to its own folder too, so that an
# installed tree still works after it was moved.
file(RELATIVE_PATH module_from_cgi "/prefix/${ORVAK_INSTALL_CGIDIR}" "/prefix/${ORVAK_INSTALL_MODULEDIR}")
target_compile_definitions(orvak_mail PRIVATE ORVAK_MAIL_MODULE_FROM_PROGRAM="${module_from_cgi}")

# ---- Program and module ----
install(TARGETS orvak3 RUNTIME DESTINATION "${ORVAK_INSTALL_CGIDIR}")
install(TARGETS orvak_mapi_smtp LIBRARY DESTINATION "${ORVAK_INSTALL_MODULEDIR}")

# ---- Library: headers, static libraries, package files ----
set_target_properties(orvak_cgi PROPERTIES EXPORT_NAME cgi)
set_target_properties(orvak_mail PROPERTIES EXPORT_NAME mail)
set_target_properties(orvak_module PROPERTIES EXPORT_NAME module)
set_target_properties(orvak_fastcgi PROPERTIES EXPORT_NAME fastcgi)
set_target_properties(orvak_platform_headers PROPERTIES EXPORT_NAME platform_headers)
install(TARGETS orvak_cgi orvak_mail orvak_module orvak_fastcgi orvak_platform_headers
  EXPORT orvak_cgiTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
# The installed mail sender names the module folder of its installation,
# which is known only now (a --prefix, cpack's /usr): the one member of its
# archive that holds it is compiled again with it (cgi/mail_module_folder.h).
install(CODE "
  set(ORVAK_CXX \"${CMAKE_CXX_COMPILER}\")
  set(ORVAK_AR \"${CMAKE_AR}\")
  set(ORVAK_RANLIB \"${CMAKE_RANLIB}\")
  set(ORVAK_MAIL_FOLDER_SOURCE \"${PROJECT_SOURCE_DIR}/cgi/mail_module_folder.cpp\")
  set(ORVAK_MAIL_ARCHIVE \"${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:orvak_mail>\")
  set(ORVAK_INSTALL_MODULEDIR \"${ORVAK_INSTALL_MODULEDIR}\")
  set(ORVAK_FILL_DIR \"${PROJECT_BINARY_DIR}/install/filled\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_mail_folder.cmake\")
")
# Only the CGI library's headers are public (request input, HTML writer,
# request driver, FastCGI loop, mail sender); the mail sender's use of the
# platform layer stays inside the library.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/cgi/include/cgi" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  FILES_MATCHING PATTERN "*.h")
install(EXPORT orvak_cgiTargets NAMESPACE orvak:: DESTINATION "${ORVAK_INSTALL_CMAKEDIR}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/templates/orvak_cgiConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/install/orvak_cgiConfig.cmake"
  INSTALL_DESTINATION "${ORVAK_INSTALL_CMAKEDIR}"
  PATH_VARS ORVAK_INSTALL_MODULEDIR ORVAK_INSTALL_CGIDIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/install/orvak_cgiConfigVersion.cmake"
  VERSION ${ORVAK_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/install/orvak_cgiConfig.cmake"
  "${PROJECT_BINARY_DIR}/install/orvak_cgiConfigVersion.cmake"
  DESTINATION "${ORVAK_INSTALL_CMAKEDIR}")

# The pkg-config files find their prefix from where they lie.
file(RELATIVE_PATH ORVAK_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" ORVAK_PC_UP "${ORVAK_PC_UP}")
set(ORVAK_PC_DL "")
if(CMAKE_DL_LIBS)
  set(ORVAK_PC_DL "-l${CMAKE_DL_LIBS}")
endif()
foreach(pc orvak_cgi orvak_mail orvak_fastcgi)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/templates/${pc}.pc.in" "${PROJECT_BINARY_DIR}/install/${pc}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/install/${pc}.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endforeach()

# ---- Sample data source, web pages and snippets, manual ----
# The sample database is built from the SQL file here, so an installation
# serves the listing without a database tool.
find_program(ORVAK_SQLITE3 sqlite3)
if(ORVAK_SQLITE3)
  set(sample_db "${PROJECT_BINARY_DIR}/install/orvak.db")
  add_custom_command(OUTPUT "${sample_db}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${sample_db}.tmp"
    COMMAND "${ORVAK_SQLITE3}" -bail "${sample_db}.tmp" ".read ${PROJECT_SOURCE_DIR}/data/customers.sql"
    COMMAND "${CMAKE_COMMAND}" -E rename "${sample_db}.tmp" "${sample_db}"
    DEPENDS "${PROJECT_SOURCE_DIR}/data/customers.sql"
    COMMENT "Building the sample database"
    VERBATIM)
  add_custom_target(orvak_sample_db ALL DEPENDS "${sample_db}")
  install(FILES "${sample_db}" DESTINATION "${ORVAK_INSTALL_DATADIR}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
else()
  message(WARNING "sqlite3 not found: the sample database is not installed (scripts/setup installs it)")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/data/customers.sql" DESTINATION "${ORVAK_INSTALL_DATADIR}")
install(FILES "${PROJECT_SOURCE_DIR}/web/index.html" DESTINATION "${ORVAK_INSTALL_DATADIR}/www")
install(FILES "${PROJECT_SOURCE_DIR}/docs/orvak3.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_SOURCE_DIR}/docs/orvak_cgi.3" DESTINATION "${CMAKE_INSTALL_MANDIR}/man3")

# The SQLite ODBC driver by full path, since the installed odbcinst.ini
# replaces the system's list.
find_file(ORVAK_SQLITE_ODBC_DRIVER libsqlite3odbc.so
  PATHS "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc" /usr/lib/odbc /usr/lib64 /usr/lib
  NO_DEFAULT_PATH)
if(NOT ORVAK_SQLITE_ODBC_DRIVER)
  set(ORVAK_SQLITE_ODBC_DRIVER "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc/libsqlite3odbc.so")
endif()

# Filled in when installing, with the prefix of that installation.
install(CODE "
  set(ORVAK_TEMPLATES \"${CMAKE_CURRENT_LIST_DIR}/templates\")
  set(ORVAK_FILL_DIR \"${PROJECT_BINARY_DIR}/install/filled\")
  set(ORVAK_INSTALL_CGIDIR \"${ORVAK_INSTALL_CGIDIR}\")
  set(ORVAK_INSTALL_DATADIR \"${ORVAK_INSTALL_DATADIR}\")
  set(ORVAK_SQLITE_ODBC_DRIVER \"${ORVAK_SQLITE_ODBC_DRIVER}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_fill.cmake\")
")

include("${CMAKE_CURRENT_LIST_DIR}/package.cmake")
