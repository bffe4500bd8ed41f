# Run by CPack after it has installed the project into its staging
# directory: Debian packages carry their man pages and their changelog
# compressed with gzip -9n.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_DIRECTORY}/changelog")
list(FILTER changelogs INCLUDE REGEX "/share/doc/[^/]+/changelog$")
foreach(file IN LISTS pages changelogs)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip -9nf ${file} failed: ${result}")
  endif()
endforeach()
