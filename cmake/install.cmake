# Installs the libraries, headers, tools, Python modules and the Blender
# add-on (which loads the modules from beside it), with a CMake
# package config and version file (find_package(zeb 1.0) / find_package(tavu))
# and a pkg-config file per library, all carrying the project's version. Both
# are relocatable: they locate the prefix from where they are installed.
include(CMakePackageConfigHelpers)

set(ZEB_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake)
set(ZEB_INSTALL_PYTHONDIR ${CMAKE_INSTALL_DATADIR}/zeb/python)

# pkg-config files find the prefix from their own folder.
file(RELATIVE_PATH ZEB_PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)

function(zeb_install_library lib description)
  install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/include/${lib}.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  set(PKG_NAME ${lib})
  set(PKG_DESCRIPTION "${description}")
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/libConfig.cmake.in
      ${CMAKE_CURRENT_BINARY_DIR}/package/${lib}Config.cmake
      INSTALL_DESTINATION ${ZEB_INSTALL_CMAKEDIR}/${lib}
      PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  # Releases of one major version keep the interface, so any of them
  # satisfies a request for an older minor version.
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/${lib}ConfigVersion.cmake
      VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${lib}Config.cmake
      ${CMAKE_CURRENT_BINARY_DIR}/package/${lib}ConfigVersion.cmake DESTINATION ${ZEB_INSTALL_CMAKEDIR}/${lib})

  configure_file(${CMAKE_SOURCE_DIR}/cmake/lib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/package/${lib}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

zeb_install_library(zeb "Cuts polygon meshes into convex brushes and writes VMF maps")
if(TARGET tavu)
  zeb_install_library(tavu "Writes RGBA8 pixels and image files as VTF textures and DXT1 DDS files")
endif()

# The two modules find their libraries through the one finder beside them.
install(FILES ${CMAKE_SOURCE_DIR}/python/zeb.py ${CMAKE_SOURCE_DIR}/python/tavu.py ${CMAKE_SOURCE_DIR}/python/_native.py
    DESTINATION ${ZEB_INSTALL_PYTHONDIR})

# A script folder for Blender: its addons/zeb_export loads the modules from
# share/zeb/python.
if(TARGET blender_addon_zip)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/blender/addons/zeb_export DESTINATION ${CMAKE_INSTALL_DATADIR}/zeb/blender/addons
      PATTERN __pycache__ EXCLUDE)
endif()
