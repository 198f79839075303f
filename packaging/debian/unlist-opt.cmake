# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS, CPACK_PACKAGE_FILES): removes
# the member ./opt/ from each package's data tar (unlist-opt.py). cpack lists every parent folder of
# the packaged files, so dpkg would count /opt among the package's files and remove it with the last
# such package, though base-files makes it and other software may expect it. The other members and
# the control part stay as they are (the md5sums list files only).
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(work "${deb}.unlist-opt")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND ar x "${deb}" WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND python3 "${CMAKE_CURRENT_LIST_DIR}/unlist-opt.py" data.tar.gz data.tar.gz.new
                  WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${work}/data.tar.gz.new" "${work}/data.tar.gz")
  file(REMOVE "${deb}")
  execute_process(COMMAND ar rc "${deb}" debian-binary control.tar.gz data.tar.gz WORKING_DIRECTORY "${work}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
