# Run by cpack after it has made a package: a .tar.gz or .zip is made
# again from the folder CPack staged, with its top folder, its members in
# name order, owned by 0:0 and dated at SOURCE_DATE_EPOCH (the last
# commit's time, which cmake/package-config.cmake.in sets), so that the
# same commit gives the same bytes in any folder, as any user, at any
# time. CPack's own archives keep the order of the staging folder on disk
# and, in a ZIP, each file's access time.
if(NOT CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$" OR
   NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
set(top ${CPACK_PACKAGE_FILE_NAME})
set(staged ${CPACK_TOPLEVEL_DIRECTORY})
if(NOT IS_DIRECTORY ${staged}/${top})
  message(FATAL_ERROR "nothing staged in ${staged}/${top}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${staged}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

run(find ${top} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE ${package})
  if(CPACK_GENERATOR STREQUAL "TGZ")
    run(sh -c "tar --sort=name --owner=0 --group=0 --numeric-owner \
--format=gnu -cf - \"$1\" | gzip -9n >\"$2\"" sh ${top} ${package})
  else()
    # zip writes local times: UTC gives the same bytes in every zone. -X
    # leaves out owners and the extra times.
    run(sh -c "find \"$1\" | LC_ALL=C sort | TZ=UTC zip -X -q \"$2\" -@"
        sh ${top} ${package})
  endif()
endforeach()
