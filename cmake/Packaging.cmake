# The Debian package (./run package, or cpack -G DEB in the build directory):
# the program directory as built (build/bin: the programs with data/, help/ and
# kelpo.ini beside them) under /opt/mirvel, `mirvel` on the PATH, desktop
# entries and icons, and the licences and credits of the shipped data.
#
# The programs and their folder belong to root. data/ belongs to the group
# mirvel that the package's postinst creates (2775, the work database 0664):
# the converter writes its work database there, so its users join that group.
# The update utility writes into the program directory itself and refuses
# when it may not; an installed package is updated by the next package, so
# the package has no menu entry for it. postrm removes what users' runs
# leave (remove: the run lock; purge: all of /opt/mirvel and the group).

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return() # a Debian package is made from a Linux build only
endif()

set(MIRVEL_PACKAGE_DIR opt/mirvel)
set(MIRVEL_PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging)
set(MIRVEL_PACKAGING_BUILD ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${MIRVEL_PACKAGING_BUILD})

install(TARGETS mirvel_btr kelpo mirvel RUNTIME DESTINATION ${MIRVEL_PACKAGE_DIR})
install(FILES ${MIRVEL_PROGRAM_DIR}/kelpo.ini DESTINATION ${MIRVEL_PACKAGE_DIR})
# Whatever the build put in data/ and help/ is delivered (the conversion data
# CV_data.dat, today's postal towns postal_towns.dat, the empty work database).
install(DIRECTORY ${MIRVEL_PROGRAM_DIR}/data ${MIRVEL_PROGRAM_DIR}/help DESTINATION ${MIRVEL_PACKAGE_DIR})

# `mirvel` on the PATH. The programs find data/ beside their real file.
file(CREATE_LINK /${MIRVEL_PACKAGE_DIR}/mirvel ${MIRVEL_PACKAGING_BUILD}/mirvel SYMBOLIC)
install(FILES ${MIRVEL_PACKAGING_BUILD}/mirvel DESTINATION usr/bin)

install(FILES ${MIRVEL_PACKAGING_SOURCE}/mirvel-converter.desktop DESTINATION usr/share/applications)
# No menu entry for the update utility: the package manager owns the program
# folder, so an installed program is updated by the next package (README,
# "Installing the package").
set(images ${CMAKE_SOURCE_DIR}/converter/shell/images)
foreach(size 32 64 128)
  install(FILES ${images}/icon${size}.png DESTINATION usr/share/icons/hicolor/${size}x${size}/apps RENAME mirvel.png)
endforeach()

set(doc usr/share/doc/mirvel)
# The changelog's latest entry is the package's version: the project's one number.
file(STRINGS ${MIRVEL_PACKAGING_SOURCE}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^mirvel \\(${PROJECT_VERSION}-1\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${changelog_top}\": add an entry for ${PROJECT_VERSION}-1")
endif()
execute_process(COMMAND gzip -9nc ${MIRVEL_PACKAGING_SOURCE}/changelog
                OUTPUT_FILE ${MIRVEL_PACKAGING_BUILD}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${MIRVEL_PACKAGING_SOURCE}/copyright ${MIRVEL_PACKAGING_BUILD}/changelog.Debian.gz DESTINATION ${doc})
install(FILES ${MIRVEL_PACKAGING_SOURCE}/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME mirvel)
# The licences, read-mes and credits of the data sets in data/, in their folders.
file(GLOB_RECURSE data_notes RELATIVE ${CMAKE_SOURCE_DIR}/data
     ${CMAKE_SOURCE_DIR}/data/*LICENSE* ${CMAKE_SOURCE_DIR}/data/*LICENCE* ${CMAKE_SOURCE_DIR}/data/*README*
     ${CMAKE_SOURCE_DIR}/data/*CREDITS* ${CMAKE_SOURCE_DIR}/data/*COPYING* ${CMAKE_SOURCE_DIR}/data/*NOTICE*)
foreach(note IN LISTS data_notes)
  get_filename_component(folder ${note} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/data/${note} DESTINATION ${doc}/data/${folder})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Mirvel Soft Co., Ltd.")
set(CPACK_PACKAGE_CONTACT "Mirvel Soft <support@mirvel-soft.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.mirvel-soft.example/pirukana/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "address converter for car-shop customer masters after municipal mergers")
# The summary becomes the first line of the description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The converter mirvel_btr rewrites the addresses of the customer and address
masters of the sibling product after municipalities merge, lists every
changed address for review (and as a CSV file) and writes them back after a
backup. The command-line tool mirvel does the conversion from a terminal.
New conversion data comes with the next package.")
# Libraries the programs link come from dpkg-shlibdeps (Qt 6 base, libfbclient2,
# libcurl, SQLite, OpenSSL; Qt's X11 and JPEG plugins come with libqt6gui6);
# what they load at run time besides is named here: the embedded Firebird
# engine with its character sets, Qt's own Japanese texts for the standard
# dialogs, and addgroup for the postinst.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "firebird3.0-server-core, qt6-translations-l10n, adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${MIRVEL_PACKAGING_SOURCE}/postinst ${MIRVEL_PACKAGING_SOURCE}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# Builds the package, unpacks it into a throw-away root and runs what it
# installed; then lintian. Runs the whole build's packaging: `ctest -L package`.
mirvel_add_test(package_installs_and_runs
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/package_test.sh ${CMAKE_BINARY_DIR}
  LABELS package
  PROPERTIES TIMEOUT 600)
