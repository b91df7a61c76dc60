# The Debian packages, made by CPack from the install rules: one package per install component.
#   velmar-update  the tool with its desktop entry, icons, metainfo, udev rule, manual page and completion
#   velmar-sim     the simulated instrument and its manual page
# tools/package builds them into build/; `cpack` in any build folder of this project does the same there.
# The version is the project's (top CMakeLists.txt); the Debian revision below counts packagings of it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmar-update)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # velmar-update_1.50-1_amd64.deb
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL velmar-update velmar-sim)
set(VELMAR_PACKAGE_MAINTAINER "velmar-update maintainers <maintainers@users.noreply.c-seed-bbb348b7.example>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELMAR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Depends: from the libraries the executables link, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian's compression; the package is mostly the 12 MiB OS image the tool carries.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Executables without their debugging information (a RelWithDebInfo build carries it); directories with mode
# 755 whatever the umask of the build, the maintainer scripts with the modes Debian asks for.
# lintian's remaining notes are informational, not warnings: hardening-no-bindnow and
# hardening-no-fortify-functions (the project's compiler flags, shared with the tests, carry neither -z now
# nor _FORTIFY_SOURCE) and spelling-error-in-binary (bytes of the embedded OS image that read as misspelt words).
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_VELMAR-UPDATE_PACKAGE_NAME velmar-update)
set(CPACK_DEBIAN_VELMAR-UPDATE_DESCRIPTION
"install a new OS into Velmar Varud instruments over USB
Velmar Varud is a stage instrument. This tool reads the version of the
operating system an instrument runs, reboots it into its update firmware,
sends the new operating system the tool carries and checks the version after
the restart. It finds instruments as they are plugged in; a udev rule lets
the user at the seat open them without root.")
set(CPACK_DEBIAN_VELMAR-UPDATE_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/dist/debian/postinst ${PROJECT_BINARY_DIR}/dist/debian/postrm)

set(CPACK_DEBIAN_VELMAR-SIM_PACKAGE_NAME velmar-sim)
set(CPACK_DEBIAN_VELMAR-SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_VELMAR-SIM_DESCRIPTION
"simulated Velmar Varud instrument on a virtual USB bus
velmar-sim exports simulated Velmar Varud stage instruments over USB/IP on
the loopback interface, with the instrument's OS and update firmware, flash
timing and chosen faults. velmar-update finds them like real ones: for
developing against the instrument and for showing the tool without one.")

# After CPack has installed each package's files, and before it packs them: the Debian finish
# (dist/debian/finish-staging.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/dist/debian/finish-staging.cmake)
set(CPACK_VELMAR_DEBIAN_DIR ${PROJECT_BINARY_DIR}/dist/debian)

# The Debian changelog each package must carry: one entry, the release. Its lintian warning that this first
# entry closes no Debian bug (there is none: the packages are not for Debian's archive) is overridden in the
# package, with the reason (dist/debian/lintian-overrides.in).
execute_process(COMMAND date -u -R -d "${VELMAR_RELEASE_DATE} 12:00" OUTPUT_VARIABLE VELMAR_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(package ${CPACK_COMPONENTS_ALL})
  configure_file(${PROJECT_SOURCE_DIR}/dist/debian/changelog.in ${CPACK_VELMAR_DEBIAN_DIR}/${package}.changelog @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/dist/debian/lintian-overrides.in ${CPACK_VELMAR_DEBIAN_DIR}/${package}.lintian-overrides
                 @ONLY)
endforeach()

include(CPack)
