# Removes what an install put down, as the list of its files says (paths
# without the DESTDIR, which is added again when set):
#   cmake -DQUORVEL_MANIFEST=LIST -P cmake/QuorvelUninstall.cmake
# `make install` keeps its list as build/release/installed-files.txt; after a
# plain `cmake --install` it is the tree's install_manifest.txt (which a later
# cpack run rewrites with its own staging). The shared folders an install may
# have made (bin, the icon theme's sizes) stay; the package's own documents
# folder goes with its files.
if(NOT QUORVEL_MANIFEST OR NOT EXISTS "${QUORVEL_MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: no install manifest at '${QUORVEL_MANIFEST}' "
                      "(an install from this build folder writes it)")
endif()

file(STRINGS "${QUORVEL_MANIFEST}" installed)
set(failed)
set(own_folders)
foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    file(REMOVE "${path}")
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
      list(APPEND failed "${path}")
    else()
      message(STATUS "Removed ${path}")
    endif()
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  if(folder MATCHES "/share/doc/quorvel-host$")
    list(APPEND own_folders "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES own_folders)
foreach(folder IN LISTS own_folders)
  file(GLOB left "${folder}/*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
if(failed)
  string(REPLACE ";" "\n  " failed "${failed}")
  message(FATAL_ERROR "could not remove (run as the user who installed):\n  ${failed}")
endif()
