# The morvane-server Debian package (CPack's DEB generator):
#   cmake --build build/native --target package
# writes morvane-server_VERSION_amd64.deb into the build directory, with
# mvserver, mvpublish, mvdb and mvclient in /usr/bin, mvserver-upstreams
# (nginx upstreams from the replicas' health) in /usr/sbin, the manual pages
# (made from their --help), the systemd unit, the logrotate snippet and
# /etc/default/mvserver; postinst creates the mvserver system user.
#
# What goes into the package is built with optimisation and without
# sanitizers. A tree that is not such a build (the native preset: Debug with
# sanitizers) builds a release tree of its own in BUILD/package-release while
# packaging, with only these programs; a Release tree without sanitizers
# packages its own programs.
set(MV_PACKAGE_VERSION "1.0.0" CACHE STRING "Version of the morvane-server package")
set(mv_packaged_programs mvserver mvpublish mvdb mvclient)

# Manual pages from each program's --help.
set(mv_man_summary_mvserver "the Morvane reference update server")
set(mv_man_summary_mvpublish "check and publish content snapshots to mvserver roots")
set(mv_man_summary_mvdb "read, check and edit a Morvane card database")
set(mv_man_summary_mvclient "a client of the Morvane update protocol")
set(mv_man_pages)
foreach(program ${mv_packaged_programs})
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
            "-DSUMMARY=${mv_man_summary_${program}}" -DVERSION=${MV_PACKAGE_VERSION}
            -DOUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    COMMENT "Manual page of ${program}")
  list(APPEND mv_man_pages ${page})
endforeach()
add_custom_target(mv_man_pages DEPENDS ${mv_man_pages})

install(TARGETS ${mv_packaged_programs} RUNTIME DESTINATION bin)
install(PROGRAMS deploy/mvserver-upstreams DESTINATION sbin)
install(FILES ${mv_man_pages} DESTINATION share/man/man1)
install(FILES deploy/mvserver.service DESTINATION /lib/systemd/system)
install(FILES deploy/mvserver.logrotate DESTINATION /etc/logrotate.d RENAME mvserver)
install(FILES deploy/mvserver.default DESTINATION /etc/default RENAME mvserver)
install(FILES deploy/nginx-stream.conf DESTINATION share/doc/morvane-server/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane-server)
set(CPACK_PACKAGE_VERSION ${MV_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Morvane update server and its tools")
set(CPACK_PACKAGE_DESCRIPTION
    "mvserver serves the Morvane loader's update protocol from published content
snapshots, with a Prometheus metrics page and a health check for load
balancers; mvpublish checks and publishes content to one or many servers,
mvdb reads and edits the card database, mvclient speaks the protocol.")
set(CPACK_PACKAGE_CONTACT "Morvane operators <operators@morvane.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries it links, found by dpkg-shlibdeps (dpkg-dev); adduser for
# postinst, curl for mvserver-upstreams.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, curl")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nginx, libnginx-mod-stream")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/debian/postinst ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
    ${PROJECT_SOURCE_DIR}/deploy/debian/postrm ${PROJECT_SOURCE_DIR}/deploy/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

if(MV_SANITIZE OR NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  set(MV_PACKAGE_RELEASE_DIR ${CMAKE_BINARY_DIR}/package-release)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package_release.cmake.in
                 ${CMAKE_BINARY_DIR}/package_release.cmake @ONLY)
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  set(CPACK_INSTALL_SCRIPTS ${CMAKE_BINARY_DIR}/package_release.cmake)
endif()
include(CPack)
