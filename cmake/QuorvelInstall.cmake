# What an install puts where a Linux desktop looks: the four programs, the
# desktop entry, the icons of the icon theme, the AppStream metadata, the
# headless host's user service and the package's documents. Nothing of the
# tests, benchmarks or test fixtures is installed.
#
#   cmake --install build/release [--prefix /usr/local]
#
# Components: `programs`, `desktop` (entry, icons, metadata, user service) and
# `documents`; an install without --component puts down all three.
include(GNUInstallDirs)

set(QUORVEL_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

# The application's id, read from the one line of the code that names it, so
# the files installed under it and the names the program looks up agree.
file(STRINGS ${PROJECT_SOURCE_DIR}/hostkit/desktop/application_id.hpp quorvel_id_line
     REGEX "kApplicationID = \"[^\"]+\"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" QUORVEL_APPLICATION_ID "${quorvel_id_line}")
if(NOT QUORVEL_APPLICATION_ID MATCHES "^[a-z][a-z0-9]*(\\.[a-z][a-z0-9_]*)+$")
  message(FATAL_ERROR "no reverse-DNS application id in hostkit/desktop/application_id.hpp")
endif()
foreach(file ${QUORVEL_APPLICATION_ID}.desktop ${QUORVEL_APPLICATION_ID}.metainfo.xml
        icons/${QUORVEL_APPLICATION_ID}.svg icons/${QUORVEL_APPLICATION_ID}-tray.svg
        icons/${QUORVEL_APPLICATION_ID}-tray-connected.svg)
  if(NOT EXISTS ${QUORVEL_DATA_DIR}/${file})
    message(FATAL_ERROR "data/${file} is missing: the data files are named by the application id")
  endif()
endforeach()

# Folders made by an install are 0755 whatever the umask, as a package's must be.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

foreach(program quorvel-host quorvel-host-headless quorvel-host-cli quorvel-receiver-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  endif()
endforeach()

# The PNG sizes of the icon theme, drawn from the SVGs at build time. The
# application's icon in the launchers' sizes; the tray's two marks in a panel's.
set(QUORVEL_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(QUORVEL_STATUS_ICON_SIZES 16 22 24 32 48 64)
set(icon_folder ${PROJECT_BINARY_DIR}/icons/hicolor)
set(icon_theme ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
find_program(QUORVEL_RSVG_CONVERT rsvg-convert)
if(QUORVEL_RSVG_CONVERT)
  set(drawn_icons)
  function(quorvel_draw_icon name context)
    foreach(size ${ARGN})
      set(png ${icon_folder}/${size}x${size}/${context}/${name}.png)
      add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_folder}/${size}x${size}/${context}
        COMMAND ${QUORVEL_RSVG_CONVERT} --width ${size} --height ${size} --output ${png}
                ${QUORVEL_DATA_DIR}/icons/${name}.svg
        DEPENDS ${QUORVEL_DATA_DIR}/icons/${name}.svg
        COMMENT "Drawing ${name} at ${size}x${size}" VERBATIM)
      list(APPEND drawn_icons ${png})
    endforeach()
    set(drawn_icons ${drawn_icons} PARENT_SCOPE)
  endfunction()
  quorvel_draw_icon(${QUORVEL_APPLICATION_ID} apps ${QUORVEL_ICON_SIZES})
  quorvel_draw_icon(${QUORVEL_APPLICATION_ID}-tray status ${QUORVEL_STATUS_ICON_SIZES})
  quorvel_draw_icon(${QUORVEL_APPLICATION_ID}-tray-connected status ${QUORVEL_STATUS_ICON_SIZES})
  add_custom_target(quorvel_icons ALL DEPENDS ${drawn_icons})
  install(DIRECTORY ${icon_folder}/ DESTINATION ${icon_theme} COMPONENT desktop
          FILES_MATCHING PATTERN "*.png")
else()
  # The SVGs alone serve every desktop that draws SVG icons; Qt without its SVG
  # plugin then draws the tray's mark itself.
  message(STATUS "rsvg-convert not found: the icon theme gets the SVG icons only")
endif()
install(FILES ${QUORVEL_DATA_DIR}/icons/${QUORVEL_APPLICATION_ID}.svg
        DESTINATION ${icon_theme}/scalable/apps COMPONENT desktop)
install(FILES ${QUORVEL_DATA_DIR}/icons/${QUORVEL_APPLICATION_ID}-tray.svg
              ${QUORVEL_DATA_DIR}/icons/${QUORVEL_APPLICATION_ID}-tray-connected.svg
        DESTINATION ${icon_theme}/scalable/status COMPONENT desktop)

install(FILES ${QUORVEL_DATA_DIR}/${QUORVEL_APPLICATION_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${QUORVEL_DATA_DIR}/${QUORVEL_APPLICATION_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)

# The user service names the program by its path in the prefix the install
# goes to, which is known only then (a package installs under /usr what was
# configured for /usr/local). Written per prefix, so installs of one tree to
# two prefixes at once do not share the file.
set(unit quorvel-host-headless.service)
install(CODE "
  string(MD5 prefix_key \"\${CMAKE_INSTALL_PREFIX}\")
  set(QUORVEL_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(unit_file \"${PROJECT_BINARY_DIR}/user-units/\${prefix_key}/${unit}\")
  configure_file(\"${QUORVEL_DATA_DIR}/${unit}.in\" \"\${unit_file}\" @ONLY)
  file(INSTALL \"\${unit_file}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
" COMPONENT desktop)

# The package's documents, where Debian keeps them: its copyright and its
# changelog, compressed without a time stamp.
set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${QUORVEL_DATA_DIR}/changelog ${changelog}
  DEPENDS ${QUORVEL_DATA_DIR}/changelog
  COMMENT "Compressing the changelog" VERBATIM)
add_custom_target(quorvel_changelog ALL DEPENDS ${changelog})
set(QUORVEL_DOCUMENTS_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvel-host)
install(FILES ${QUORVEL_DATA_DIR}/copyright ${changelog} DESTINATION ${QUORVEL_DOCUMENTS_DIR}
        COMPONENT documents)
