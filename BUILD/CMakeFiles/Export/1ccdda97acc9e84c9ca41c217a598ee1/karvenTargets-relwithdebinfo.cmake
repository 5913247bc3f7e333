#----------------------------------------------------------------
# Generated CMake target import file for configuration "RelWithDebInfo".
#----------------------------------------------------------------

# Commands may need to know the format version.
set(CMAKE_IMPORT_FILE_VERSION 1)

# Import target "karven::karven" for configuration "RelWithDebInfo"
set_property(TARGET karven::karven APPEND PROPERTY IMPORTED_CONFIGURATIONS RELWITHDEBINFO)
set_target_properties(karven::karven PROPERTIES
  IMPORTED_LOCATION_RELWITHDEBINFO "${_IMPORT_PREFIX}/lib/libkarven.so.1.0.0"
  IMPORTED_SONAME_RELWITHDEBINFO "libkarven.so.1"
  )

list(APPEND _cmake_import_check_targets karven::karven )
list(APPEND _cmake_import_check_files_for_karven::karven "${_IMPORT_PREFIX}/lib/libkarven.so.1.0.0" )

# Import target "karven::rx" for configuration "RelWithDebInfo"
set_property(TARGET karven::rx APPEND PROPERTY IMPORTED_CONFIGURATIONS RELWITHDEBINFO)
set_target_properties(karven::rx PROPERTIES
  IMPORTED_LOCATION_RELWITHDEBINFO "${_IMPORT_PREFIX}/lib/libkarven-rx.so.1.0.0"
  IMPORTED_SONAME_RELWITHDEBINFO "libkarven-rx.so.1"
  )

list(APPEND _cmake_import_check_targets karven::rx )
list(APPEND _cmake_import_check_files_for_karven::rx "${_IMPORT_PREFIX}/lib/libkarven-rx.so.1.0.0" )

# Commands beyond this point should not need to know the version.
set(CMAKE_IMPORT_FILE_VERSION)
