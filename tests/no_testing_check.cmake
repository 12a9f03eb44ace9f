# Configures the sources in SOURCE_DIR afresh in BUILD_DIR with
# BUILD_TESTING=OFF on a machine where GoogleTest cannot be found, and
# checks that the configuration succeeds and holds the program but no test
# or benchmark programs.
file(REMOVE_RECURSE ${BUILD_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR}
                        -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure without GoogleTest failed:\n${out}")
endif()
# The GTest and benchmark switches are unused when nothing looks for them;
# BUILD_TESTING must be used.
if(out MATCHES "not used by the project:[^-]*BUILD_TESTING")
  message(FATAL_ERROR "BUILD_TESTING was ignored:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target help
                RESULT_VARIABLE result OUTPUT_VARIABLE targets)
if(NOT result EQUAL 0 OR NOT targets MATCHES "acctsetup")
  message(FATAL_ERROR "no acctsetup target:\n${targets}")
endif()
foreach(target app_tests e2e_tests tables_tests pack_bench run_bench)
  if(targets MATCHES "${target}")
    message(FATAL_ERROR "built without testing, yet the target ${target} is there")
  endif()
endforeach()
file(REMOVE_RECURSE ${BUILD_DIR})
