# Installed layout and the Debian package.
#
# The service writes its three logs beside its executable, and a package may
# write nothing below /usr at run time. The programs are therefore installed
# into ZELTRANO_PROGRAM_DIR below the state folder /var/lib/zeltrano, with
# links in /usr/sbin (zeltrano, zeltrano-sc, zeltrano-reg) and /usr/bin
# (zeltrano-client, zeltrano-replay). The links resolve through
# /proc/self/exe, so the service's folder, the folder of its logs and the
# zeltrano-sc that its boot unit runs are all that program folder.
# `cmake --install` with a DESTDIR, or the package, puts everything in place;
# installing starts nothing: `zeltrano -install` installs the service.

include(GNUInstallDirs)

set(ZELTRANO_PROGRAM_DIR /var/lib/zeltrano/bin CACHE PATH
    "Where the installed programs live (their logs are written beside them)")

set(zeltrano_tools zeltrano-sc zeltrano-reg zeltrano-client zeltrano-replay)

# The drawing module lies beside the service, which loads it from there.
install(TARGETS zeltrano ${zeltrano_tools} zeltrano-gui RUNTIME DESTINATION ${ZELTRANO_PROGRAM_DIR}
        LIBRARY DESTINATION ${ZELTRANO_PROGRAM_DIR} COMPONENT programs)

# Relative links, so that a tree unpacked anywhere (dpkg-deb -x) works too.
foreach(link IN ITEMS sbin/zeltrano sbin/zeltrano-sc sbin/zeltrano-reg
                      bin/zeltrano-client bin/zeltrano-replay)
  get_filename_component(program ${link} NAME)
  get_filename_component(folder ${link} DIRECTORY)
  install(CODE "
    set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}\")
    file(RELATIVE_PATH target \"\${CMAKE_INSTALL_PREFIX}/${folder}\" \"${ZELTRANO_PROGRAM_DIR}/${program}\")
    file(MAKE_DIRECTORY \"\${folder}\")
    message(STATUS \"Linking: \${folder}/${program} -> \${target}\")
    file(CREATE_LINK \"\${target}\" \"\${folder}/${program}\" SYMBOLIC)"
    COMPONENT programs)
endforeach()

install(FILES man/zeltrano.8 man/zeltrano-sc.8 man/zeltrano-reg.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT programs)
install(FILES man/zeltrano-client.1 man/zeltrano-replay.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)

# bash-completion loads a command's completions from a file named after it.
foreach(program IN ITEMS zeltrano ${zeltrano_tools})
  install(FILES completions/zeltrano.bash RENAME ${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT programs)
endforeach()

# The udev rule ships commented out: it names a receiver only once the
# administrator fills in its vendor and product. The unit it starts pauses
# and continues a running service, which opens the receiver again. The
# service's own unit is written by `zeltrano -install`.
install(FILES udev/60-zeltrano-gps.rules DESTINATION lib/udev/rules.d COMPONENT programs)
install(FILES udev/zeltrano-replug.service DESTINATION lib/systemd/system COMPONENT programs)

# Clients in C or C++: the record and the question to the command pipe,
# header only.
install(FILES include/zeltrano/location_record.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zeltrano COMPONENT development)
configure_file(cmake/zeltrano.pc.in zeltrano.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zeltrano.pc
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig COMPONENT development)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zeltrano)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zeltrano developers <zeltrano@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GPS receiver service")
set(CPACK_PACKAGE_DESCRIPTION "Owns a GPS receiver on a serial port, keeps the latest position, \
height, GPS time and accuracy, and answers local programs through a named pipe and a \
window message. Installing starts nothing: zeltrano -install installs the service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)

# The package, built from this build folder and unpacked into a temporary
# folder, holds its files and runs.
add_test(NAME Package.UnpacksAndRuns
         COMMAND ${CMAKE_SOURCE_DIR}/tests/package_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(Package.UnpacksAndRuns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)

# The manual pages render without warnings and name every option the tools'
# usage texts name.
add_test(NAME ManualPages.RenderAndNameEveryOption
         COMMAND ${CMAKE_SOURCE_DIR}/tests/manual_pages_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(ManualPages.RenderAndNameEveryOption PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
