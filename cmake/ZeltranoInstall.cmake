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
foreach(tool IN LISTS zeltrano_tools)
  target_compile_definitions(${tool} PRIVATE ZELTRANO_VERSION="${PROJECT_VERSION}")
endforeach()

# Clients in C or C++: the record and the question to the command pipe,
# header only.
install(FILES include/zeltrano/location_record.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zeltrano COMPONENT development)
configure_file(cmake/zeltrano.pc.in zeltrano.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zeltrano.pc
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig COMPONENT development)
