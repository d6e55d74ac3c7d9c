# Read by cpack after its configuration and the -D settings of its command
# line (CPACK_PROJECT_CONFIG_FILE): the revision of this packaging run, and
# what depends on it.
if(DEFINED ORVAK_DEB_REVISION)
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${ORVAK_DEB_REVISION}")
endif()
if(NOT CPACK_DEBIAN_PACKAGE_RELEASE MATCHES "^[0-9][0-9A-Za-z.+~]*$")
  message(FATAL_ERROR "ORVAK_DEB_REVISION '${CPACK_DEBIAN_PACKAGE_RELEASE}' is no Debian revision")
endif()
# The library's package goes with the program's of the same build, whose
# transport module its mail sender loads.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), ${CPACK_ORVAK_DEV_DEPENDS}")
