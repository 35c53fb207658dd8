# Installs the libraries, headers, tools and Python modules, with a CMake
# package config (find_package(zeb) / find_package(tavu)) and a pkg-config
# file per library. Both are relocatable: they locate the prefix from where
# they are installed.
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
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${lib}Config.cmake DESTINATION ${ZEB_INSTALL_CMAKEDIR}/${lib})

  configure_file(${CMAKE_SOURCE_DIR}/cmake/lib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/package/${lib}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

zeb_install_library(zeb "Cuts polygon meshes into convex brushes and writes VMF maps")
if(TARGET tavu)
  zeb_install_library(tavu "Writes RGBA8 pixels and image files as VTF textures and DXT1 DDS files")
endif()

install(FILES ${CMAKE_SOURCE_DIR}/python/zeb.py ${CMAKE_SOURCE_DIR}/python/tavu.py
    DESTINATION ${ZEB_INSTALL_PYTHONDIR})
