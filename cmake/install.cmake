# What `cmake --install` puts where, and the Debian package CPack builds
# from it (`cpack -G DEB` in the build directory).
#
#   bin/                          zyr-cli, zyr-package, zyr-profile
#   libexec/zyr-cli/stand-in-sdk/bin/
#                                 the stand-in bric and bri-objdump
#   share/man/man1/zyr-cli.1      the manual page
#   share/bash-completion/completions/zyr-cli
#   share/doc/zyr-cli/            README.md, the manuals of the simulated
#                                 device, the stand-in SDK and the two
#                                 authoring tools, the example kernels
#
# The stand-in SDK programs carry the vendor's program names, so they stay
# off PATH, in a directory whose name says what they are; it is an SDK
# directory for `kernel-compile --sdk`, which lets an installed zyr-cli
# compile the example kernels without the vendor SDK.
include(GNUInstallDirs)

install(TARGETS zyr-cli zyr-package zyr-profile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(ZYR_STAND_IN_SDK_DIR ${CMAKE_INSTALL_LIBEXECDIR}/zyr-cli/stand-in-sdk)
install(TARGETS bric bri-objdump RUNTIME DESTINATION ${ZYR_STAND_IN_SDK_DIR}/bin)

install(FILES doc/zyr-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/zyr-cli.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME zyr-cli)

set(ZYR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zyr-cli)
install(FILES README.md DESTINATION ${ZYR_DOC_DIR})
install(FILES sim/README.md DESTINATION ${ZYR_DOC_DIR} RENAME simulated-device.md)
install(FILES sdk/README.md DESTINATION ${ZYR_DOC_DIR} RENAME stand-in-sdk.md)
install(FILES tools/package/README.md DESTINATION ${ZYR_DOC_DIR} RENAME zyr-package.md)
install(FILES tools/profile/README.md DESTINATION ${ZYR_DOC_DIR} RENAME zyr-profile.md)
install(DIRECTORY examples/kernels DESTINATION ${ZYR_DOC_DIR}/examples)

# The Debian package: one binary package with everything above, its
# shared-library dependencies computed by dpkg-shlibdeps (dpkg-dev).
set(CPACK_PACKAGE_NAME zyr-cli)
set(CPACK_PACKAGE_VENDOR "Tarnwell")
set(CPACK_PACKAGE_CONTACT "Seed 379d58c1 maintainers <maintainers@users.noreply.c-seed-379d58c1.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Low-level Tarnwell ZYR tools")
set(CPACK_PACKAGE_FILE_NAME "zyr-cli_${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first line of the Debian description is the summary above; these are
# the lines after it, an empty line separating paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zyr-cli brings up and exercises a ZYR tile accelerator from a Linux host:
it compiles tile kernels with the vendor SDK through a kernel cache, links
kernel objects into tile images, reads and verifies application packages,
queries cycle profiles, and probes, loads and runs host calls on the device
through its device node, or on a built-in simulated device.

Also included: zyr-package and zyr-profile, which write packages and
profile reports, and stand-ins for the SDK's compiler and object tool.")
include(CPack)
