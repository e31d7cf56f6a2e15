# Installed layout, as the Filesystem Hierarchy Standard has it: the service
# and its administration tools in sbin, the users' tools in bin, the drawing
# module in lib/zeltrano (ZELTRANO_MODULE_DIR, which the service knows), and
# nothing below /var: the service makes its state, runtime and log folders
# itself. `cmake --install` with a DESTDIR, or the Debian packages built from
# debian/, put everything in place; installing starts nothing: `zeltrano
# -install` installs the service.

include(GNUInstallDirs)

set(zeltrano_tools zeltrano-sc zeltrano-reg zeltrano-client zeltrano-replay)
# Where the udev rule and the replug unit go; Debian 12 keeps both below /lib.
set(ZELTRANO_UDEV_RULES_DIR lib/udev/rules.d CACHE PATH "Where the udev rule is installed")
set(ZELTRANO_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH "Where the replug unit is installed")

install(TARGETS zeltrano zeltrano-sc zeltrano-reg RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT programs)
install(TARGETS zeltrano-client zeltrano-replay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(TARGETS zeltrano-gui LIBRARY DESTINATION ${ZELTRANO_MODULE_SUBDIR} COMPONENT drawing)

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
install(FILES udev/60-zeltrano-gps.rules DESTINATION ${ZELTRANO_UDEV_RULES_DIR} COMPONENT programs)
install(FILES udev/zeltrano-replug.service DESTINATION ${ZELTRANO_SYSTEMD_UNIT_DIR} COMPONENT programs)

# Clients in C or C++: the record and the question to the command pipe,
# header only.
install(FILES include/zeltrano/location_record.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zeltrano COMPONENT development)
configure_file(cmake/zeltrano.pc.in zeltrano.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zeltrano.pc
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig COMPONENT development)


# The manual pages render without warnings and name every option the tools'
# usage texts name.
add_test(NAME ManualPages.RenderAndNameEveryOption
         COMMAND ${CMAKE_SOURCE_DIR}/tests/manual_pages_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(ManualPages.RenderAndNameEveryOption PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
