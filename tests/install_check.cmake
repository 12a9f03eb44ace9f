# Installs the build in BUILD_DIR under a fresh prefix and checks what lands
# there: the program, which runs, and its manual page.
set(prefix ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/acctsetup share/man/man1/acctsetup.1)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND ${prefix}/bin/acctsetup --version
                RESULT_VARIABLE result OUTPUT_VARIABLE version)
if(NOT result EQUAL 0 OR NOT version MATCHES "^acctsetup [0-9]+\\.[0-9]+\\.[0-9]+\n")
  message(FATAL_ERROR "installed acctsetup --version gave ${result}: ${version}")
endif()
file(READ ${prefix}/share/man/man1/acctsetup.1 manual)
if(NOT manual MATCHES "\\.TH ACCTSETUP 1 [^\n]*acctsetup [0-9]")
  message(FATAL_ERROR "manual page without its title line")
endif()
file(REMOVE_RECURSE ${prefix})
