# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS, CPACK_PACKAGE_FILES): removes
# the member ./opt/ from each package's data tar. cpack lists every parent folder of the packaged files,
# so dpkg would count /opt among the package's files and remove it with the last such package, though
# base-files makes it and other software may expect it. The other members and the control part stay
# as they are (the md5sums list files only).
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(work "${deb}.unlist-opt")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND ar x "${deb}" WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND gzip -d data.tar.gz WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND tar -tf data.tar WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE members
                  COMMAND_ERROR_IS_FATAL ANY)
  if(members MATCHES "(^|\n)\\./opt/\n")
    execute_process(COMMAND tar --delete -f data.tar ./opt/ WORKING_DIRECTORY "${work}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND gzip -9n data.tar WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${deb}")
  execute_process(COMMAND ar rc "${deb}" debian-binary control.tar.gz data.tar.gz WORKING_DIRECTORY "${work}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
