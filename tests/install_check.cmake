# Installs the build in BUILD_DIR under a fresh prefix, stripped, as
# make install does, and checks what lands there: the program, which runs
# and carries no symbol table or debugging sections, its manual page and
# the copyright file. Then the uninstall target removes all of it. The
# record of a real installation from the build (install_manifest.txt) is
# put back as it was, so that a later uninstall still finds it.
set(prefix ${BUILD_DIR}/install-check)
set(manifest ${BUILD_DIR}/install_manifest.txt)
file(REMOVE_RECURSE ${prefix} ${manifest}.kept)
if(EXISTS ${manifest})
  file(RENAME ${manifest} ${manifest}.kept)
endif()
macro(put_manifest_back)
  file(REMOVE ${manifest})
  if(EXISTS ${manifest}.kept)
    file(RENAME ${manifest}.kept ${manifest})
  endif()
endmacro()
function(fail text)
  put_manifest_back()
  message(FATAL_ERROR "${text}")
endfunction()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --strip
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  fail("cmake --install failed: ${result}")
endif()
set(installed bin/acctsetup share/man/man1/acctsetup.1 share/doc/acctsetup/copyright)
foreach(path ${installed})
  if(NOT EXISTS ${prefix}/${path})
    fail("not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND ${prefix}/bin/acctsetup --version
                RESULT_VARIABLE result OUTPUT_VARIABLE version)
if(NOT result EQUAL 0 OR NOT version MATCHES "^acctsetup [0-9]+\\.[0-9]+\\.[0-9]+\n")
  fail("installed acctsetup --version gave ${result}: ${version}")
endif()
# The section names of an ELF file are strings in it; stripping removes
# the symbol table's and the debugging sections'.
file(STRINGS ${prefix}/bin/acctsetup sections REGEX "^\\.(symtab|debug_info)$")
if(sections)
  fail("installed program not stripped: ${sections}")
endif()
file(STRINGS ${BUILD_DIR}/acctsetup sections REGEX "^\\.symtab$")
if(NOT sections)
  fail("the check cannot see a symbol table in the built program")
endif()
file(READ ${prefix}/share/man/man1/acctsetup.1 manual)
if(NOT manual MATCHES "\\.TH ACCTSETUP 1 \"[0-9]+-[0-9]+-[0-9]+\" [^\n]*acctsetup [0-9]")
  fail("manual page without its title line")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target uninstall
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  fail("uninstall failed: ${result}")
endif()
file(GLOB_RECURSE left RELATIVE ${prefix} ${prefix}/*)
if(left)
  fail("left after uninstall: ${left}")
endif()
file(REMOVE_RECURSE ${prefix})
put_manifest_back()
