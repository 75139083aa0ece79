# What an installation carries besides the two binaries (desktop entry, icons, manual pages,
# documentation, AppStream metadata) and the Debian package made of it by CPack. The data
# directory and the installation settings folder are made on installation, empty; nothing in
# them is shipped, so an upgrade never replaces a shop's price list, pictures or exit code.
# A purge removes the settings file and folder; the data directory stays.

set(_packaging ${PROJECT_SOURCE_DIR}/packaging)

# The release date, for the manual pages and the metadata, is the date of the top entry of
# packaging/changelog, whose version must be the project's. dpkg-parsechangelog reads the entry
# as dpkg does; its time stamp (seconds since 1970, UTC) is turned into the date by CMake, which
# reads SOURCE_DATE_EPOCH for that.
find_program(DISHMERE_DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
execute_process(COMMAND ${DISHMERE_DPKG_PARSECHANGELOG} -l ${_packaging}/changelog
                OUTPUT_VARIABLE _changelog_top COMMAND_ERROR_IS_FATAL ANY)
if(NOT _changelog_top MATCHES "(^|\n)Version: ([^\n]+)"
   OR NOT CMAKE_MATCH_2 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog: the top entry is not version ${PROJECT_VERSION}")
endif()
if(NOT _changelog_top MATCHES "(^|\n)Timestamp: ([0-9]+)")
    message(FATAL_ERROR "packaging/changelog: no date in the top entry's trailer line")
endif()
set(_build_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${CMAKE_MATCH_2})
string(TIMESTAMP DISHMERE_RELEASE_DATE "%Y-%m-%d" UTC)
if(_build_date_epoch STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
else()
    set(ENV{SOURCE_DATE_EPOCH} "${_build_date_epoch}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_packaging}/changelog)
set(_generated ${PROJECT_BINARY_DIR}/packaging)

string(REGEX REPLACE "[/\\\\]+$" "" DISHMERE_DATA_DIR_FOLDER "${DISHMERE_DATA_DIR}")
get_filename_component(DISHMERE_INSTALL_SETTINGS_FOLDER "${DISHMERE_INSTALL_SETTINGS}" DIRECTORY)

if(UNIX AND NOT APPLE)
    set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/dishmere)

    install(FILES app/dishmere.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    foreach(size 16 32 48 64 128 256)
        install(FILES app/icons/dishmere-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME dishmere.png)
    endforeach()

    configure_file(${_packaging}/invalid.dishmere.dishmere.metainfo.xml.in
                   ${_generated}/invalid.dishmere.dishmere.metainfo.xml @ONLY)
    install(FILES ${_generated}/invalid.dishmere.dishmere.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # Manual pages and the changelog are shipped compressed, as Debian wants them; gzip -n
    # leaves out the name and time, so the package's bytes do not depend on the build's.
    find_program(DISHMERE_GZIP gzip REQUIRED)
    configure_file(${_packaging}/dishmere.1.in ${_generated}/dishmere.1 @ONLY)
    configure_file(${_packaging}/dishmere-admin.8.in ${_generated}/dishmere-admin.8 @ONLY)
    configure_file(${_packaging}/changelog ${_generated}/changelog COPYONLY)
    set(_compressed)
    foreach(file dishmere.1 dishmere-admin.8 changelog)
        add_custom_command(OUTPUT ${_generated}/${file}.gz
                           COMMAND ${DISHMERE_GZIP} -9 -n -k -f ${_generated}/${file}
                           DEPENDS ${_generated}/${file} VERBATIM)
        list(APPEND _compressed ${_generated}/${file}.gz)
    endforeach()
    add_custom_target(dishmere_compressed_docs ALL DEPENDS ${_compressed})
    install(FILES ${_generated}/dishmere.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${_generated}/dishmere-admin.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

    # Completion of the admin command's commands, options and files in bash, where
    # bash-completion looks for it by the command's name.
    install(FILES ${_packaging}/dishmere-admin.bash-completion
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME dishmere-admin)

    configure_file(${_packaging}/README.admin.in ${_generated}/README @ONLY)
    install(FILES ${_packaging}/copyright ${_generated}/changelog.gz ${_generated}/README
            DESTINATION ${_docdir})
    # The example list with its brands' pictures, from the sample data: a whole first list,
    # which publish takes as it is. Examples may stay uncompressed, and pictures always do.
    install(FILES ${_packaging}/examples/Prices.txt
                  "${PROJECT_SOURCE_DIR}/data/Brackenholt Fern.gif"
                  "${PROJECT_SOURCE_DIR}/data/Harlow, Penwick & Daughters.gif"
            DESTINATION ${_docdir}/examples)

    # Debian drops the compiler's version notes (.comment) from installed binaries; so does
    # this installation, before CPack strips them.
    foreach(program dishmere dishmere-admin)
        install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                          COMMAND_ERROR_IS_FATAL ANY)")
    endforeach()

    # The postinst corrects the settings folder's owner and mode only when the folder is the
    # package's own (named after it), never a shared one such as /etc itself.
    get_filename_component(_settings_folder_name "${DISHMERE_INSTALL_SETTINGS_FOLDER}" NAME)
    if(_settings_folder_name STREQUAL "dishmere")
        set(DISHMERE_SETTINGS_FOLDER_IS_OWN 1)
    else()
        set(DISHMERE_SETTINGS_FOLDER_IS_OWN 0)
    endif()
    # The postrm, on purge, removes what the package and the admin command made in that folder.
    foreach(script postinst postrm)
        configure_file(${_packaging}/${script}.in ${_generated}/${script} @ONLY
                       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dishmere)
set(CPACK_PACKAGE_VENDOR "Dishmere")
set(CPACK_PACKAGE_CONTACT "Dishmere developers <developers@dishmere.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "counter-side quotation program for a china shop")
# The extended description, one control-file line each (lintian wants them below 80 columns).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Dishmere shows the shop's brands of china with a picture of each pattern\n"
    "and works out the price of an order of plates, bowls, cups, saucers and\n"
    "platters from the shop's price list, with the price of a complete place\n"
    "setting where it applies. Its window is fixed, one copy runs at a time,\n"
    "and leaving it needs the shop's exit code.\n"
    "\n"
    "The administrator's command dishmere-admin sets the exit code, checks the\n"
    "price list and its pictures (check-prices), puts a new list in place on a\n"
    "counter or a mounted share (publish) and puts the previous one back\n"
    "(rollback), turns the list into a spreadsheet's table and a table back into\n"
    "a list (export, import), and checks what a counter needs\n"
    "(check-installation).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Shared-library dependencies are worked out from the binaries; Qt's X11 platform plugin is
# loaded at run time, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_generated}/postinst ${_generated}/postrm)
include(CPack)
