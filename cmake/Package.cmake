# `make deb`: a Debian package of what `make install` lays out, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pegwillow)
set(CPACK_PACKAGE_VENDOR "The Pegwillow developers")
set(CPACK_PACKAGE_CONTACT "The Pegwillow developers <hello@pegwillow.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps your recent captures on a line below the top of the screen")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Pegwillow hangs every new screenshot, screen recording and copied image as a small card on a line just "
  "below the top of the screen. From a card a capture can be dragged into another program, copied, "
  "previewed, annotated, its text extracted, saved as a copy or moved to the Trash. It lives in the system "
  "tray and works with the screenshot tools of GNOME, KDE Plasma and Xfce.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pegwillow.app/")
# The libraries the program links come from dpkg-shlibdeps. It cannot see what Qt loads as plugins (the SVG
# icons) or the data text recognition reads, so those few are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "tesseract-ocr-eng, tesseract-ocr-chi-sim, tesseract-ocr-chi-tra, qt6-image-formats-plugins, qt6-translations-l10n, xdg-utils")
# Only the program and its data: the test and benchmark programs are never installed.
include(CPack)
