# The version header, written when the build runs rather than when CMake
# configures, so that a build after a pull or a commit names the revision it
# was built from.
#
# Included, it defines corvane_version_header(<target> <template> <header>):
# before <target> compiles, every build runs this file as a script
# (cmake -P), which asks git for the revision of the source tree and fills
# <template> into <header>. The header is rewritten only when what it says
# changes: for an unchanged revision it keeps its build date, so an
# incremental build of an unchanged checkout compiles nothing.
#
# The header's values (@...@ in the template):
#   CORVANE_GIT_REVISION   the 40 hex digits of HEAD, or "unknown" where the
#                          source folder is not the top of a git work tree
#                          (outside any checkout, or inside another one) or
#                          without git
#   CORVANE_BUILD_DATE     when the header was written for this revision, as
#                          the compiler's __DATE__ " " __TIME__ read
#                          ("Mmm DD YYYY HH:MM:SS", day padded with a space),
#                          in UTC; SOURCE_DATE_EPOCH, when set, fixes it
#   CORVANE_BUILD_VERSION  "YY.MM.DD." of that date and the revision's first
#                          8 hex digits (or "unknown")

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(CORVANE_VERSION_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")
  find_package(Git QUIET)

  function(corvane_version_header target template header)
    add_custom_target(${target}_version
      COMMAND ${CMAKE_COMMAND} "-DGIT_EXECUTABLE=${GIT_EXECUTABLE}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}"
              "-DTEMPLATE=${template}" "-DHEADER=${header}" -P "${CORVANE_VERSION_SCRIPT}"
      BYPRODUCTS "${header}"
      COMMENT "Checking the source revision"
      VERBATIM)
    add_dependencies(${target} ${target}_version)
  endfunction()
  return()
endif()

# Script mode: GIT_EXECUTABLE (may be empty), SOURCE_DIR, TEMPLATE, HEADER.
# The revision is HEAD's only where the source folder is the top of its own
# work tree. A tree without .git (from git archive or a release tarball)
# unpacked inside another checkout would otherwise name that checkout's
# HEAD, which says nothing about these sources.
set(CORVANE_GIT_REVISION "unknown")
if(GIT_EXECUTABLE)
  # The source folder's path below the top of the work tree git finds: empty
  # at the top.
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-prefix
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE _prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _prefix_rc ERROR_QUIET)
  if(_prefix_rc EQUAL 0 AND _prefix STREQUAL "")
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
                    WORKING_DIRECTORY "${SOURCE_DIR}"
                    OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _rev_rc ERROR_QUIET)
    if(_rev_rc EQUAL 0 AND _rev MATCHES "^[0-9a-f]+$")
      set(CORVANE_GIT_REVISION "${_rev}")
    endif()
  endif()
endif()

# The date and version the header gave this revision, if it did.
set(_kept FALSE)
if(EXISTS "${HEADER}")
  file(STRINGS "${HEADER}" _lines REGEX "^#define CORVANE_(GIT_REVISION|BUILD_DATE|VERSION) \"")
  set(_written_revision "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^#define CORVANE_GIT_REVISION \"(.*)\"$")
      set(_written_revision "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^#define CORVANE_BUILD_DATE \"(.*)\"$")
      set(_written_date "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^#define CORVANE_VERSION \"(.*)\"$")
      set(_written_version "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(_written_revision STREQUAL CORVANE_GIT_REVISION AND DEFINED _written_date AND DEFINED _written_version)
    set(CORVANE_BUILD_DATE "${_written_date}")
    set(CORVANE_BUILD_VERSION "${_written_version}")
    set(_kept TRUE)
  endif()
endif()

if(NOT _kept)
  string(TIMESTAMP _month "%b" UTC)
  string(TIMESTAMP _day "%d" UTC)
  string(TIMESTAMP _year_time "%Y %H:%M:%S" UTC)
  string(REGEX REPLACE "^0" " " _day "${_day}")
  set(CORVANE_BUILD_DATE "${_month} ${_day} ${_year_time}")
  string(TIMESTAMP _ymd "%y.%m.%d" UTC)
  string(SUBSTRING "${CORVANE_GIT_REVISION}" 0 8 _rev8)
  set(CORVANE_BUILD_VERSION "${_ymd}.${_rev8}")
endif()

# configure_file leaves a header whose content would not change untouched,
# so nothing that includes it is compiled again.
configure_file("${TEMPLATE}" "${HEADER}" @ONLY)
