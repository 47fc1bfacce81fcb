# The Debian packages (make package): CPack's DEB generator over the install rules, one package a
# component. marlet-geocoder holds the service, the index tool, the index and the service's user
# units; marlet holds the window, its desktop entry and icons, and needs marlet-geocoder.
# The install rules of JSON/ are component "marlet" and those of geocoder/ "geocoder" (the
# top-level CMakeLists.txt sets the default component for each folder).
include(GNUInstallDirs)
if(NOT MARLET_INSTALL_INDEX)
  message(FATAL_ERROR "MARLET_PACKAGE needs the index to ship: -DMARLET_INSTALL_INDEX=FILE (make package builds it)")
endif()
if(NOT MARLET_BUILD_APP)
  message(FATAL_ERROR "MARLET_PACKAGE builds both packages: it needs MARLET_BUILD_APP=ON")
endif()

set(package_dir ${PROJECT_BINARY_DIR}/packaging)
set(debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)

# The user units: a session's manager listens on the port and starts the service at the first
# connection. The link in sockets.target.wants starts the socket with every session, as
# "systemctl --global enable" would, and goes away with the package.
# The quiet spell before the service ends, in seconds; the next lookup starts it again.
set(MARLET_UNIT_EXEC "${CMAKE_INSTALL_FULL_BINDIR}/marlet-geocoder --idle-exit 60")
configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/marlet-geocoder.service.in
    ${package_dir}/units/marlet-geocoder.service @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/marlet-geocoder.socket
    ${package_dir}/units/marlet-geocoder.socket COPYONLY)
file(MAKE_DIRECTORY ${package_dir}/units/sockets.target.wants)
file(CREATE_LINK ../marlet-geocoder.socket ${package_dir}/units/sockets.target.wants/marlet-geocoder.socket SYMBOLIC)
# Debian's units live in lib, never in the multiarch library folder.
set(user_units lib/systemd/user)
install(FILES ${package_dir}/units/marlet-geocoder.service ${package_dir}/units/marlet-geocoder.socket
    DESTINATION ${user_units} COMPONENT geocoder)
install(FILES ${package_dir}/units/sockets.target.wants/marlet-geocoder.socket
    DESTINATION ${user_units}/sockets.target.wants COMPONENT geocoder)

# Maintainer scripts: sessions already running pick up the socket, or let go of it.
file(READ ${debian_dir}/user-units.sh each_user_manager)
string(REGEX REPLACE "\n$" "" MARLET_EACH_USER_MANAGER "${each_user_manager}")
foreach(script postinst prerm postrm)
  configure_file(${debian_dir}/${script}.in ${package_dir}/scripts/${script} @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

# The copyright files (which data sources the index holds decides the index's licences) and the
# changelog, in each package's doc folder.
add_custom_command(OUTPUT ${package_dir}/doc/marlet/copyright ${package_dir}/doc/marlet-geocoder/copyright
    COMMAND ${debian_dir}/copyright.sh $<TARGET_FILE:marlet-geocoder> ${MARLET_INSTALL_INDEX} ${package_dir}/doc
    DEPENDS ${debian_dir}/copyright.sh marlet-geocoder ${MARLET_INSTALL_INDEX}
    COMMENT "Writing the packages' copyright files")
add_custom_command(OUTPUT ${package_dir}/doc/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}/doc
    COMMAND gzip -9 -n -c ${debian_dir}/changelog > ${package_dir}/doc/changelog.gz
    DEPENDS ${debian_dir}/changelog
    COMMENT "Compressing the changelog")
add_custom_target(marlet_package_docs ALL DEPENDS ${package_dir}/doc/marlet/copyright
    ${package_dir}/doc/marlet-geocoder/copyright ${package_dir}/doc/changelog.gz)
foreach(component marlet geocoder)
  set(name marlet)
  if(component STREQUAL geocoder)
    set(name marlet-geocoder)
  endif()
  install(FILES ${package_dir}/doc/${name}/copyright ${package_dir}/doc/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marlet)
set(CPACK_PACKAGE_VENDOR "The Marlet authors")
set(CPACK_PACKAGE_CONTACT "Marlet maintainers <marlet@packages.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL geocoder marlet)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The index is most of the bytes: compressed on a few threads.
set(CPACK_THREADS 4)
# Dependencies from the programs themselves, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GEOCODER_PACKAGE_NAME marlet-geocoder)
set(CPACK_DEBIAN_GEOCODER_PACKAGE_SECTION science)
set(CPACK_COMPONENT_GEOCODER_DESCRIPTION "local reverse-geocoding service for postal codes
marlet-geocoder answers reverse-geocoding requests (coordinates to postal
codes) in the Google Geocoding JSON format over HTTP on 127.0.0.1, offline
and without a key, from an index of open postal-code data (GeoNames, and
postal areas where open data draws them) that this package ships.
.
A session's systemd user manager listens on 127.0.0.1:27850 and starts the
service at the first lookup; it exits again after a quiet spell. The index
tool, marlet-geocoder-index, builds an index from GeoNames dumps.")
set(CPACK_DEBIAN_GEOCODER_PACKAGE_CONTROL_EXTRA
    ${package_dir}/scripts/postinst ${package_dir}/scripts/prerm ${package_dir}/scripts/postrm)

set(CPACK_DEBIAN_MARLET_PACKAGE_NAME marlet)
set(CPACK_DEBIAN_MARLET_PACKAGE_SECTION utils)
# The window asks the local service, and draws through Qt's platform plugins, which the Qt
# libraries themselves only recommend.
set(CPACK_DEBIAN_MARLET_PACKAGE_DEPENDS "marlet-geocoder (= ${PROJECT_VERSION}), qt6-qpa-plugins")
set(CPACK_COMPONENT_MARLET_DESCRIPTION "postal codes of geographic coordinates
Marlet is a small desktop application with one window: type a latitude and a
longitude and look up their postal code, or convert a CSV file of coordinate
pairs into a file of postal codes on the Desktop.
.
This build asks the local service of the marlet-geocoder package, offline
and without a key.")
include(CPack)
