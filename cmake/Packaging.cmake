# Installation layout and the Debian package. The program finds its data relative to its
# own folder (bin/../share/rondelia), so the package built for /usr also runs unpacked
# under any other prefix.
include(GNUInstallDirs)

install(TARGETS rondelia RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rondelia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Rondelia developers")
set(CPACK_PACKAGE_CONTACT "Rondelia developers <rondelia@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sound-cart player for broadcast studios")
set(CPACK_PACKAGE_DESCRIPTION
    "Rondelia fires jingles, stingers and music beds from a grid of players. Each player\n\
holds one audio file (WAV, MP2, MP3 or OGG) with a label, a hotkey, a loop switch, a\n\
volume fader, an output (a sound device and one speaker pair of it) and a fade time.\n\
In the SOLO modes starting one player fades the others out. Sessions are kept in INI\n\
files. It plays through PulseAudio or PipeWire's PulseAudio service, and through a\n\
JACK server when one runs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries that dpkg-shlibdeps finds: the font that the windows' layouts are
# measured in (Debian 12 ships Liberation Sans in both packages, with the same metrics),
# and Qt's own dialogs and buttons in Russian, loaded as data, which no library link reveals.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation | fonts-liberation2, qt6-translations-l10n")
include(CPack)
