# The Debian package of a release tree (`make package`):
# build/release/quorvel-host_VERSION_ARCH.deb, holding what the install rules
# put under /usr, its programs stripped, its dependencies read from the
# libraries the programs link (dpkg-shlibdeps). No maintainer scripts: dpkg's
# triggers refresh the icon cache and the desktop database.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel-host)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quorvel developers")
set(CPACK_PACKAGE_CONTACT "The Quorvel developers <developers@quorvel.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "lends the computer's screen, sound and pointer to nearby iPads and iPhones")
set(CPACK_PACKAGE_DESCRIPTION
    "Brelvane, the Quorvel host, turns the iPads and iPhones running its receiver
app into more of the computer: extended or mirrored displays streamed as
encrypted video, a group of speakers that play the computer's sound in step,
and touch and keys that drive the computer's pointer.

Start it from the launcher or with quorvel-host (a window and a panel icon);
quorvel-host-headless --headless runs it without a window, also as the user
service quorvel-host-headless. The package also holds quorvel-host-cli and
quorvel-receiver-sim, a simulated receiver to try the host without a device.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quorvel.app/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the host talks to rather than links: the Secret Service that keeps its
# identity, the mDNS daemon that finds receivers, the sound server; usbmuxd
# for receivers on a USB cable.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring | keepassxc, avahi-daemon, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS usbmuxd)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The release flags carry no debug information, so there is none to split off.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
