cmake_minimum_required(VERSION 3.20)
# Runs the program at PROGRAM twice on a new directory (the creation, then a
# maintenance run) under strace and lists the host functions it imports.
# With GENERIC=ON none of Linux's own extras may show up, neither as an
# imported function nor in a call traced; with GENERIC=OFF the Linux build
# must show the ones every such run takes, which proves the check sees them.
set(functions ppoll tiparm sync_file_range renameat2 syncfs statx getrandom
    llistxattr lgetxattr lsetxattr lremovexattr)
# Traced calls' flags and the files of /proc the extras read.
set(traced O_TMPFILE O_PATH F_SETLEASE RENAME_EXCHANGE /proc/self/cgroup
    /proc/self/mountinfo /proc/self/statm /proc/self/fd/)
# What a Linux build's two runs always take (the second run over a clean
# directory replaces nothing, so no exchange need show).
set(linux_functions ppoll tiparm renameat2 statx llistxattr)
set(linux_traced O_PATH F_SETLEASE /proc/self/cgroup)

execute_process(COMMAND nm -D --undefined-only ${PROGRAM}
                RESULT_VARIABLE result OUTPUT_VARIABLE imports)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()

find_program(STRACE strace REQUIRED)
# LeakSanitizer cannot work under a tracer and would end a sanitized
# program's run with a failure of its own; leaks are not what is asked here.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
set(dir ${WORK_DIR}/data)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${dir})
set(trace "")
foreach(run create maintain)
  execute_process(COMMAND ${STRACE} -f -o ${WORK_DIR}/${run}.trace -e
                          trace=open,openat,fcntl,rename,renameat,renameat2
                          ${PROGRAM} -y -C ${dir}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the ${run} run under strace ended with ${result}")
  endif()
  file(READ ${WORK_DIR}/${run}.trace text)
  string(APPEND trace "${text}")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

set(found "")
foreach(f ${functions})
  if(imports MATCHES "[ \t]U ${f}(@|\n)")
    list(APPEND found ${f})
  endif()
endforeach()
foreach(t ${traced})
  string(FIND "${trace}" "${t}" at)
  if(NOT at EQUAL -1)
    list(APPEND found ${t})
  endif()
endforeach()

if(GENERIC)
  if(found)
    message(FATAL_ERROR "the generic build uses Linux's extras: ${found}")
  endif()
else()
  foreach(wanted ${linux_functions} ${linux_traced})
    if(NOT wanted IN_LIST found)
      message(FATAL_ERROR "the Linux build shows no ${wanted}; found: ${found}")
    endif()
  endforeach()
endif()
