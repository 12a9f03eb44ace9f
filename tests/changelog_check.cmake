# The newest entry of debian/changelog in SOURCE_DIR is the version the
# program reports (VERSION), so that the package and --version agree.
file(STRINGS ${SOURCE_DIR}/debian/changelog first LIMIT_COUNT 1)
if(NOT first MATCHES "^acctsetup \\(([^)]+)\\) ")
  message(FATAL_ERROR "debian/changelog does not start with an acctsetup entry: ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog is at ${CMAKE_MATCH_1}, the program at ${VERSION}")
endif()
