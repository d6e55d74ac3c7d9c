# The Debian packages, made by `cpack -G DEB` from the install rules
# (install.cmake), one per component:
#   orvak3            (runtime) the program, its mail transport module, the
#                     manual page, the sample data source, the web server
#                     configuration and the units of the persistent workers
#   liborvak-cgi-dev  (dev) the CGI library: headers, static libraries,
#                     pkg-config and CMake files, the example, the library's
#                     manual page. Named as Debian names the development
#                     package of a library (lib<name>-dev, "_" not being
#                     allowed in a package name): its archives are
#                     liborvak_cgi.a and its siblings, found as orvak_cgi
#   orvak3-dbgsym     the program's and the module's debug symbols, split
#                     off when packaging (a .ddeb)
# Settings: ORVAK_MAINTAINER (install.cmake) and ORVAK_DEB_REVISION; a newer
# build of the same version is `cpack -D ORVAK_DEB_REVISION=2`.
set(ORVAK_DEB_REVISION 1 CACHE STRING "Debian revision of the packages (the part after the version's '-')")

set(CPACK_PACKAGE_NAME ${ORVAK_DEB_PACKAGE})
set(CPACK_PACKAGE_VERSION ${ORVAK_VERSION})
set(CPACK_PACKAGE_VENDOR "orvak3 developers")
set(CPACK_PACKAGE_CONTACT "${ORVAK_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The installed files name the paths of the installation, so the packages
# are made with the final prefix and a staging DESTDIR rather than a
# staging prefix; /etc and /var come from the prefix /usr (install_fill.cmake).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVAK_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${ORVAK_DEB_PACKAGE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVAK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Maintainer scripts 0755, the other control files 0644, as dpkg wants them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# ---- orvak3 ----
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ORVAK_DEB_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION web)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "customer listing service for the web (CGI and FastCGI)
orvak3 lists the customers of the ODBC data source ORVAK as an HTML page.
It runs as a CGI program under Apache httpd, lighttpd, or nginx with
fcgiwrap, or as persistent FastCGI workers that systemd starts on a socket
and multiwatch watches.

This package holds the program, its mail transport module and manual page,
a sample SQLite data source (/etc/orvak3, /var/lib/orvak3), web server
configuration that serves the listing and its search form, and the units
of the persistent workers.")
# The libraries the program and the module link come from dpkg-shlibdeps;
# beside them the sample data source's driver and multiwatch, which the
# service unit runs (the FastCGI responder is the program's own).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
  "libsqliteodbc, multiwatch")
# A web server that runs CGI programs (nginx through fcgiwrap).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "apache2 | httpd-cgi")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "fcgiwrap")
# Its debug symbols go into orvak3-dbgsym (package_dbgsym.cmake): cpack's
# own debug package lists wrong paths in its md5sums and has no
# documentation folder.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)
# The configuration under /etc is the administrator's once installed: dpkg
# keeps an edited file across upgrades (and asks when both changed), and
# keeps the files when the package is removed, until it is purged.
set(deb_build "${PROJECT_BINARY_DIR}/debian")
file(MAKE_DIRECTORY "${deb_build}/runtime" "${deb_build}/dev")
set(ORVAK_DEB_CONFFILES
  /etc/orvak3/odbc.ini
  /etc/orvak3/odbcinst.ini
  /etc/apache2/conf-available/orvak3.conf
  /etc/lighttpd/conf-available/50-orvak3.conf
  /etc/nginx/snippets/orvak3.conf
  /etc/nginx/snippets/orvak3-fastcgi.conf)
list(JOIN ORVAK_DEB_CONFFILES "\n" conffiles)
file(WRITE "${deb_build}/runtime/conffiles" "${conffiles}\n")
# The maintainer scripts: the sample database copied into /var/lib/orvak3,
# the Apache configuration enabled and disabled through
# apache2-maintscript-helper, the units registered with deb-systemd-helper,
# and what purging leaves to be cleared.
set(ORVAK_DEB_STATE_DIR /var/lib/orvak3)
set(ORVAK_DEB_SAMPLE_DB "/usr/${ORVAK_INSTALL_DATADIR}/orvak.db")
set(ORVAK_DEB_UNITS "orvak3-fastcgi.socket orvak3-fastcgi.service")
foreach(script postinst prerm postrm)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/${script}.in" "${deb_build}/runtime/${script}" @ONLY)
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  "${deb_build}/runtime/conffiles"
  "${deb_build}/runtime/postinst"
  "${deb_build}/runtime/prerm"
  "${deb_build}/runtime/postrm")

# ---- liborvak-cgi-dev ----
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ORVAK_DEB_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "CGI support library of orvak3 (development files)
The CGI support library orvak3 is built on, for pages of one's own:
request input and form fields, an HTML writer with tables and form
controls, a mail sender over SMTP, and a request driver that runs a page
as a CGI program or as a persistent FastCGI responder.

This package holds the headers, the static libraries, pkg-config files, a
CMake package (find_package(orvak_cgi)), the library's manual page and an
example page.")
# orvak3 for the mail transport module, which the mail sender loads from its
# installation; the C library's headers.
# (Depends: package_options.cmake, which knows the revision.)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# Package only, after the install step has filled the staging folders
# (package_staging.cmake): each package's Debian changelog, the binaries
# stripped and their debug information split off, the static archives
# stripped, the lintian overrides; after the packages are made, the debug
# symbols package (package_dbgsym.cmake). cpack's own stripping stays off:
# it would leave nothing to split.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package_staging.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package_dbgsym.cmake")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in" "${deb_build}/changelog" @ONLY)
set(CPACK_ORVAK_CHANGELOG "${deb_build}/changelog")
set(CPACK_ORVAK_LINTIAN_OVERRIDES "${CMAKE_CURRENT_LIST_DIR}/debian")
set(CPACK_ORVAK_PACKAGES "runtime=${ORVAK_DEB_PACKAGE};dev=${ORVAK_DEB_DEV_PACKAGE}")
set(CPACK_ORVAK_GZIP "${ORVAK_GZIP}")
set(CPACK_ORVAK_STRIP "${CMAKE_STRIP}")
set(CPACK_ORVAK_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_ORVAK_READELF "${CMAKE_READELF}")
set(CPACK_ORVAK_LIBDIR "usr/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_ORVAK_MAINTAINER "${ORVAK_MAINTAINER}")
set(CPACK_ORVAK_VERSION "${ORVAK_VERSION}")
set(CPACK_ORVAK_DEV_DEPENDS "libc6-dev | libc-dev")
# `cpack -D ORVAK_DEB_REVISION=N` reaches the package settings through this
# file, which cpack reads after its configuration and its -D settings.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_options.cmake")
include(CPack)
