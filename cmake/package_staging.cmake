# Run by cpack once the install step has filled each package's staging
# folder, before the packages are made (CPACK_PRE_BUILD_SCRIPTS; package.cmake
# sets the CPACK_ORVAK_* values):
# - each package's Debian changelog, changelog.Debian.gz;
# - the program and the module stripped as Debian strips what it ships
#   (.comment and .note too), their debug information split off into the
#   tree of the debug symbols package, which package_dbgsym.cmake makes;
# - the static archives stripped of debug information, .comment and .note
#   (their debug information goes nowhere, as in Debian);
# - each package's lintian overrides.
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

# The changelog's entries, newest first. A build of a version or revision
# that has no entry of its own gets one, dated now (or SOURCE_DATE_EPOCH,
# which string(TIMESTAMP) takes when it is set).
file(READ "${CPACK_ORVAK_CHANGELOG}" changelog)
string(REGEX MATCH "^[a-z0-9.+-]+ \\(([^)]+)\\)" top "${changelog}")
if(NOT CMAKE_MATCH_1 STREQUAL version)
  string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(changelog "${CPACK_DEBIAN_PACKAGE_SOURCE} (${version}) unstable; urgency=medium

  * Built from orvak3 ${CPACK_PACKAGE_VERSION}; its changes are in changelog.gz.

 -- ${CPACK_ORVAK_MAINTAINER}  ${now}

${changelog}")
endif()

# Every ELF file under `root` with debug information: its debug information
# into `dbgroot`/usr/lib/debug/.build-id/xx/rest.debug (by its build ID,
# where gdb looks), the file stripped, with a link to it.
function(split_debug_information root dbgroot)
  file(REMOVE_RECURSE "${dbgroot}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
  set(ids "")
  foreach(path IN LISTS files)
    if(IS_SYMLINK "${path}")
      continue()
    endif()
    file(READ "${path}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    execute_process(COMMAND "${CPACK_ORVAK_READELF}" -n "${path}"
      OUTPUT_VARIABLE notes RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
      message(FATAL_ERROR "${path} has no build ID")
    endif()
    set(debug "${dbgroot}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
    list(APPEND ids "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    get_filename_component(folder "${debug}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    # Shared objects keep the symbols others link against; programs need none.
    execute_process(COMMAND "${CPACK_ORVAK_READELF}" -h "${path}" OUTPUT_VARIABLE header)
    set(strip_mode --strip-all)
    if(header MATCHES "Type: +DYN" AND path MATCHES "\\.so(\\.[0-9]+)*$")
      set(strip_mode --strip-unneeded)
    endif()
    foreach(step
        "--only-keep-debug;--compress-debug-sections;${path};${debug}"
        "${strip_mode};--remove-section=.comment;--remove-section=.note;${path}"
        "--add-gnu-debuglink=${debug};${path}")
      execute_process(COMMAND "${CPACK_ORVAK_OBJCOPY}" ${step} RESULT_VARIABLE status ERROR_VARIABLE errors)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "objcopy ${step} failed: ${errors}")
      endif()
    endforeach()
    file(CHMOD "${debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  list(JOIN ids " " ids)
  file(WRITE "${dbgroot}.build-ids" "${ids}")
endfunction()

# lintian asks a first upload (one entry, revision 1) to close the bug that
# asked for the package; that override is given only then.
string(REGEX MATCHALL "(^|\n)[a-z0-9.+-]+ \\([^)]+\\) " entries "${changelog}")
list(LENGTH entries entries)
set(first_upload OFF)
if(entries EQUAL 1 AND version MATCHES "-1$")
  set(first_upload ON)
endif()

foreach(pair IN LISTS CPACK_ORVAK_PACKAGES)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}")
  if(NOT IS_DIRECTORY "${root}/usr")
    message(FATAL_ERROR "No staging folder ${root}/usr for ${package}")
  endif()

  set(doc "${root}/usr/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(WRITE "${doc}/changelog.Debian" "${changelog}")
  execute_process(COMMAND "${CPACK_ORVAK_GZIP}" -9nf "${doc}/changelog.Debian" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${doc}/changelog.Debian failed")
  endif()

  file(GLOB archives "${root}/${CPACK_ORVAK_LIBDIR}/*.a")
  foreach(archive IN LISTS archives)
    execute_process(COMMAND "${CPACK_ORVAK_STRIP}" --strip-debug --remove-section=.comment
                            --remove-section=.note --enable-deterministic-archives "${archive}"
      RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip ${archive} failed: ${errors}")
    endif()
  endforeach()

  set(overrides "")
  if(EXISTS "${CPACK_ORVAK_LINTIAN_OVERRIDES}/${package}.lintian-overrides")
    file(READ "${CPACK_ORVAK_LINTIAN_OVERRIDES}/${package}.lintian-overrides" overrides)
  endif()
  if(first_upload)
    string(APPEND overrides "# These packages are built from the project's own tree, not uploaded to
# Debian: there is no bug asking for them (ITP) for the first entry to close.
${package}: initial-upload-closes-no-bugs [usr/share/doc/${package}/changelog.Debian.gz:1]
")
  endif()
  if(overrides)
    file(WRITE "${root}/usr/share/lintian/overrides/${package}" "${overrides}")
  endif()

  if(package STREQUAL CPACK_DEBIAN_RUNTIME_PACKAGE_NAME)
    split_debug_information("${root}" "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym")
  endif()
endforeach()
