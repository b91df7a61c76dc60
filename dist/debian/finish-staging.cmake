# Run by CPack once each package's files are staged (CPACK_PRE_BUILD_SCRIPTS): what Debian asks of a package
# beyond the installed files.
#   - executables without the .comment and .note sections (as Debian's own packages strip them; CPack has
#     already removed the debugging information);
#   - manual pages compressed with gzip -9n (no name or time stamp in the header, so the same page makes the
#     same bytes), whichever install rule put them there;
#   - the Debian changelog, /usr/share/doc/<package>/changelog.Debian.gz, and the package's lintian overrides,
#     from build/dist/debian/<package>.*.
# Each package's files are staged in a folder named after its component, which is also the package's name.
function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(package ${CPACK_COMPONENTS_ALL})
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${package}${CPACK_PACKAGING_INSTALL_PREFIX})
  if(NOT IS_DIRECTORY ${root})
    message(FATAL_ERROR "finish-staging: no staged files for ${package} in ${root}")
  endif()
  file(GLOB programs ${root}/bin/*)
  foreach(program ${programs})
    run(strip --remove-section=.comment --remove-section=.note ${program})
  endforeach()
  file(GLOB_RECURSE pages ${root}/share/man/*)
  foreach(page ${pages})
    if(NOT page MATCHES "\\.gz$")
      run(gzip -9nf ${page})
    endif()
  endforeach()
  set(changelog ${root}/share/doc/${package}/changelog.Debian)
  file(COPY_FILE ${CPACK_VELMAR_DEBIAN_DIR}/${package}.changelog ${changelog})
  run(gzip -9nf ${changelog})
  file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
  file(COPY_FILE ${CPACK_VELMAR_DEBIAN_DIR}/${package}.lintian-overrides ${root}/share/lintian/overrides/${package})
endforeach()
