# Installation layout and the Debian package (./hv package). The package's dependencies are the
# shared libraries dpkg-shlibdeps finds plus HV_RUN_DEPENDS: the QML modules, plugins and the
# kiosk session's programs that no linker sees (hv passes its list of run-time packages).
set(HV_RUN_DEPENDS "" CACHE STRING "Debian packages the terminal needs at run time, comma-separated")

include(GNUInstallDirs)
install(TARGETS halvora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/halvora.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/60-halvora-rfid-reader.rules DESTINATION lib/udev/rules.d)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/halvora.sysusers DESTINATION lib/sysusers.d
        RENAME halvora.conf)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/halvora.tmpfiles DESTINATION lib/tmpfiles.d
        RENAME halvora.conf)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/halvora.alerts.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/halvora/prometheus)
# Debian's prometheus-node-exporter reads its textfile directory, which stays root's: the
# package's one link there points at the metrics file in the terminal's runtime directory, so the
# terminal's user needs no write access to the metric files of the rest of the host. dpkg owns
# the link and removes it with the program.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK /run/halvora/halvora.prom ${CMAKE_BINARY_DIR}/packaging/halvora.prom SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/halvora.prom
        DESTINATION /var/lib/prometheus/node-exporter)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/Halvora2.conf.example ${CMAKE_SOURCE_DIR}/README.md
        ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian wants the manual page and the changelog compressed, reproducibly (no name, no time).
set(HV_GZIPPED)
foreach(doc halvora.1 changelog)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${doc}.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                       COMMAND gzip -9n -c ${CMAKE_CURRENT_LIST_DIR}/${doc} >
                               ${CMAKE_BINARY_DIR}/packaging/${doc}.gz
                       DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${doc} VERBATIM)
    list(APPEND HV_GZIPPED ${CMAKE_BINARY_DIR}/packaging/${doc}.gz)
endforeach()
add_custom_target(halvora_packaging_docs ALL DEPENDS ${HV_GZIPPED})
add_dependencies(halvora halvora_packaging_docs)
install(FILES ${CMAKE_BINARY_DIR}/packaging/halvora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvora)
set(CPACK_PACKAGE_VENDOR Orvenhaus)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Unattended touch terminal for a lecture room")
# Debian's extended description (cpack puts the summary before it): lines of at most 80
# characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Shows the room's schedule or a clock, logs attendance and presence from an
RFID reader and configures itself from the portal. Runs as a kiosk session
under systemd.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvenhaus terminal team <terminals@orvenhaus.example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${HV_RUN_DEPENDS}")
# A PC/SC contactless reader works through pcscd and the CCID driver most such readers need;
# a terminal with a serial or keyboard-emulating reader does without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pcscd, libccid")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm
    ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
