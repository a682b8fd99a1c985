# What `cmake --install` puts under the prefix: the three programs, their manual pages (see
# man/) and the README in the documentation folder, nothing else. `cpack -G DEB` in the build
# folder makes the Debian package of the same files, with the copyright and changelog that
# Debian asks of every package.
# The programs are hardened as Debian builds its packages (fortified functions need
# optimization).
if(NOT FUZZ)
  foreach(target platform_process platform_dos platform_folder platform_runtime platform_linux
                 platform_start retire vermark_lib cvnsync_lib unvxplex vermark cvnsync)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endforeach()
  foreach(program unvxplex vermark cvnsync)
    target_link_options(${program} PRIVATE -Wl,-z,relro,-z,now)
  endforeach()
endif()

install(TARGETS unvxplex vermark cvnsync RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Only for the package: installed when CPack asks for the component, never by a plain install.
set(debian_folder ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${debian_folder}/changelog @ONLY)
add_custom_command(OUTPUT ${debian_folder}/changelog.gz
                   COMMAND gzip -9nkf ${debian_folder}/changelog
                   DEPENDS ${debian_folder}/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${debian_folder}/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${debian_folder}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Corvane utilities maintainers <maintainers@corvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upgrade utilities of the Corvane system manager")
# The synopsis is the summary above; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Three command-line programs that an installation or upgrade batch file of
the Corvane system manager runs to bring an older installation into line
with its configuration: unvxplex retires the old Velloplex add-on and
carries its application list and printer tables over, vermark installs the
version file from the distribution diskette, and cvnsync copies the master
data file into every working directory.

They see ordinary directories as DOS drives (DOS_DRIVE_C=/srv/pc/c) and
replace every file they rewrite through a temporary file, so that each is
either old or completely new.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Virtual machine disks are served by qemu-nbd and reached through libnbd, which the programs
# load only for such a drive; images and folders need nothing more.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnbd0, qemu-utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# One package of the default component and the Debian files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
