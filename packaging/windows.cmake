# The Windows ZIP (`cpack -G ZIP` in build-windows, or `cmake --build build-windows --target
# package`): the three programs at its top, the README, and the manual pages as HTML
# (mandoc -T html), in one folder named after the package and its version.
find_program(MANDOC mandoc)
if(NOT MANDOC)
  message(FATAL_ERROR "The Windows package needs mandoc to turn the manual pages into HTML "
                      "(Debian: apt-get install mandoc).")
endif()

set(html_pages)
foreach(program unvxplex vermark cvnsync)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  set(html ${CMAKE_CURRENT_BINARY_DIR}/html/${program}.html)
  add_custom_command(OUTPUT ${html}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/html
                     COMMAND ${MANDOC} -T html ${page} > ${html}
                     DEPENDS ${page}
                     COMMENT "The manual page ${program}(1) as HTML")
  list(APPEND html_pages ${html})
endforeach()
add_custom_target(html_manual_pages ALL DEPENDS ${html_pages})

install(TARGETS unvxplex vermark cvnsync RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${html_pages} DESTINATION manual)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${PACKAGE_NAME}-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
include(CPack)
