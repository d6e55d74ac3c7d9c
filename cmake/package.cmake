# The Debian package, made by `cpack -G DEB` from the install rules. One
# package holds the program, the module, the sample data source, the
# snippets and the library for further pages.
set(CPACK_PACKAGE_NAME orvak3)
set(CPACK_PACKAGE_VERSION ${ORVAK_VERSION})
set(CPACK_PACKAGE_VENDOR "orvak3 developers")
set(CPACK_PACKAGE_CONTACT "orvak3 developers <orvak3@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Customer listing service (CGI) and its CGI support library")
set(CPACK_PACKAGE_DESCRIPTION
  "orvak3 is a CGI program that lists the customers of the ODBC data source ORVAK as an HTML page.
It ships a sample SQLite data source, configuration snippets for Apache httpd, lighttpd and nginx,
and its CGI support library (request input, HTML writer with form controls, mail sender) with
headers, pkg-config files and a CMake package for building further pages.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The snippets name the paths of the installation, so the package is made
# with the final prefix and a staging DESTDIR rather than a staging prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The program links the C++ runtime in; the transport module uses the
# shared one and libcurl. libfcgi is the shared library, at least the
# bookworm build that fixed CVE-2025-23016, so installing the package
# brings the fix in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6 (>= 2.34), libstdc++6, libgcc-s1, unixodbc, libsqliteodbc, libcurl4, libfcgi0ldbl (>= 2.4.2-2+deb12u1)")
# fcgiwrap for a CGI run under nginx; spawn-fcgi and multiwatch start and
# watch the persistent workers.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "apache2 | lighttpd | nginx, fcgiwrap, spawn-fcgi, multiwatch")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES OFF)
include(CPack)
