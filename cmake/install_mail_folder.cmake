# Part of the install step (see install.cmake), after the mail sender's
# archive is installed: its member that names the library's module folder
# (mail/mail_module_folder.h) is compiled with the module folder of this
# installation and put in place of the build's, which names none.
# CMAKE_INSTALL_PREFIX is the prefix being installed to; DESTDIR, when set,
# is only where the archive is put, never part of the folder it names.
# A relative prefix is taken from the current folder, as the files are.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(folder "${prefix}/${ORVAK_INSTALL_MODULEDIR}")
if(folder MATCHES "[\"\\\\]")
  message(FATAL_ERROR "The module folder ${folder} holds a quote or backslash")
endif()
set(archive "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ORVAK_MAIL_ARCHIVE}")

# The member to replace, by the name the build gave it.
execute_process(COMMAND "${ORVAK_AR}" t "${archive}"
  OUTPUT_VARIABLE members RESULT_VARIABLE status)
string(REGEX MATCH "(^|\n)(mail_module_folder\\.[^\n]*\\.o)(\n|$)" found "${members}")
if(NOT status EQUAL 0 OR NOT found)
  message(FATAL_ERROR "${archive} holds no mail_module_folder object")
endif()
set(member "${CMAKE_MATCH_2}")

# One folder per prefix, as for the filled-in files. The source is compiled
# by its bare name from its own folder, without debug information, so the
# object names no folder of the build or the sources.
string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(out "${ORVAK_FILL_DIR}/${key}/mail")
file(REMOVE_RECURSE "${out}")
file(MAKE_DIRECTORY "${out}")
get_filename_component(source_dir "${ORVAK_MAIL_FOLDER_SOURCE}" DIRECTORY)
get_filename_component(source_name "${ORVAK_MAIL_FOLDER_SOURCE}" NAME)
# The build's hardening flags (cmake/hardening.cmake), as for the other members.
separate_arguments(flags UNIX_COMMAND "${ORVAK_CXX_FLAGS}")
execute_process(
  COMMAND "${ORVAK_CXX}" -std=c++17 -O2 -fPIC ${flags} "-DORVAK_MAIL_MODULE_FOLDER=\"${folder}\""
          -c "${source_name}" -o "${out}/${member}"
  WORKING_DIRECTORY "${source_dir}"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Compiling the mail sender's module folder failed:\n${errors}")
endif()
execute_process(COMMAND "${ORVAK_AR}" r "${archive}" "${out}/${member}"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(status EQUAL 0 AND ORVAK_RANLIB)
  execute_process(COMMAND "${ORVAK_RANLIB}" "${archive}" RESULT_VARIABLE status ERROR_VARIABLE errors)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Replacing ${member} in ${archive} failed:\n${errors}")
endif()
message(STATUS "Mail module folder: ${folder} (in ${archive})")
