# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): the
# debug symbols package of orvak3, orvak3-dbgsym_<version>_<arch>.ddeb,
# beside them, from the debug information package_staging.cmake split off.
# Made as Debian makes its automatic debug symbols packages: the files by
# build ID under /usr/lib/debug/.build-id, the documentation folder a link
# to orvak3's, and the exact version of orvak3 depended on.
set(package "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}-dbgsym")
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(tree "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym")
if(NOT EXISTS "${tree}.build-ids")
  message(FATAL_ERROR "No debug information was split off for ${package}")
endif()
file(READ "${tree}.build-ids" ids)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)

file(MAKE_DIRECTORY "${tree}/usr/share/doc" "${tree}/DEBIAN")
file(REMOVE "${tree}/usr/share/doc/${package}")
file(CREATE_LINK "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}" "${tree}/usr/share/doc/${package}" SYMBOLIC)

set(md5sums "")
set(bytes 0)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
list(SORT files)
foreach(path IN LISTS files)
  if(NOT IS_SYMLINK "${tree}/${path}")
    file(MD5 "${tree}/${path}" sum)
    string(APPEND md5sums "${sum}  ${path}\n")
    file(SIZE "${tree}/${path}" size)
    math(EXPR bytes "${bytes} + ${size}")
  endif()
endforeach()
math(EXPR kib "(${bytes} + 1023) / 1024")
file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")
file(WRITE "${tree}/DEBIAN/control" "Package: ${package}
Source: ${CPACK_DEBIAN_PACKAGE_SOURCE}
Version: ${version}
Auto-Built-Package: debug-symbols
Architecture: ${arch}
Maintainer: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}
Installed-Size: ${kib}
Depends: ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${version})
Section: debug
Priority: optional
Description: debug symbols for ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}
Build-Ids: ${ids}
")
file(CHMOD "${tree}/DEBIAN/control" "${tree}/DEBIAN/md5sums"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${tree}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

# Where cpack puts the packages (its -B folder, or the build folder).
set(ddeb "${CPACK_PACKAGE_DIRECTORY}/${package}_${version}_${arch}.ddeb")
execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${ddeb}"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --build ${ddeb} failed: ${errors}")
endif()
message(STATUS "- package: ${ddeb} generated.")
