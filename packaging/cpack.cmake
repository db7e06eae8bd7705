# The Debian package made by `cpack -G DEB`. The package installs exactly what `cmake --install`
# does, under the same prefix the build was configured with, because the programs carry folders
# of that prefix in them: a package meant for /usr comes from a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (packaging/make-deb.sh does that).
set(ZETROVAN_PACKAGE_MAINTAINER "Zetrovan project <maintainer@zetrovan.invalid>" CACHE STRING
  "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zetrovan)
set(CPACK_PACKAGE_VENDOR "Zetrovan project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZETROVAN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "city coordinates from a U.S. zip-code database")
# The long description; CPack puts the summary above it and indents it as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Zetrovan reads a U.S. zip-code database, keeps the standard zip codes, groups
them by city and state and takes the mean latitude and longitude of each group
as the city's location. Cities are picked from the complete list or loaded
from a text file of city and state lines, and saved as a coordinates file.

The package holds the window (zetrovan), its batch companion (zetrovan-cli),
a bundled database of U.S. zip codes and the user guide.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries (Qt, ICU, the C++ library) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's layout is drawn for Arial's metrics, which Liberation Sans has.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "The Debian package would install under ${CMAKE_INSTALL_PREFIX}; "
                 "configure with -DCMAKE_INSTALL_PREFIX=/usr for a package of the distribution's layout")
endif()

include(CPack)
