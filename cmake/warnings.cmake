# The warnings of this project's own code. Every target built from our sources links muralto_warnings
# (PRIVATE, so that it reaches no one through a link); code of others built here, GoogleTest in the cross
# build, keeps its own flags. MURALTO_WERROR (the ci and windows presets) makes them errors.
add_library(muralto_warnings INTERFACE)
# -Wshadow: a name that hides another in a lambda or a loop is read as the outer one; -Wconversion: a
# value that may not fit its new type is converted where it can be checked, not on the way.
target_compile_options(muralto_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
if(MURALTO_WERROR)
  target_compile_options(muralto_warnings INTERFACE -Werror)
endif()
if(WIN32)
  # mingw's GCC 12 warns of overlapping copies inside std::string's operator+ at -O3 (a known false
  # positive of that release).
  target_compile_options(muralto_warnings INTERFACE -Wno-restrict)
endif()

# Refuses a target of ours that builds code without muralto_warnings; called once all directories are
# read. Directories outside the source tree (GoogleTest's) are not ours.
function(muralto_check_warnings dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(NOT "muralto_warnings" IN_LIST libs)
        message(FATAL_ERROR "${target} (${dir}) does not link muralto_warnings")
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdir}" NORMALIZE ours)
    if(ours)
      muralto_check_warnings("${subdir}")
    endif()
  endforeach()
endfunction()
