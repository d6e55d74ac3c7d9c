# Hardening for everything this project builds, the flags Debian's packages
# are built with: a stack protector and stack clash protection, libc calls
# with their size checks (_FORTIFY_SOURCE), position independent executables,
# and relocations made read-only and bound at load time (relro, bindnow).
# Included before the targets are defined, so that every target gets them.
option(ORVAK_HARDENING "Build with the hardening flags of a Debian package" ON)

set(ORVAK_HARDENING_COMPILE_FLAGS "")
if(ORVAK_HARDENING)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  set(ORVAK_HARDENING_COMPILE_FLAGS -fstack-protector-strong -Wformat -Werror=format-security)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "ORVAK_CXX_HAS${flag}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported})
      list(APPEND ORVAK_HARDENING_COMPILE_FLAGS ${flag})
    endif()
  endforeach()
  add_compile_options(${ORVAK_HARDENING_COMPILE_FLAGS})

  # glibc checks sizes only in optimised code, and warns without
  # optimisation. Under the sanitizers their own checks of the same calls
  # take the place of glibc's.
  if(NOT ORVAK_SANITIZE)
    set(fortify -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${fortify}>")
    # The archive member compiled when installing (install_mail_folder.cmake)
    # is always optimised.
    list(APPEND ORVAK_HARDENING_COMPILE_FLAGS ${fortify})
  endif()

  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
