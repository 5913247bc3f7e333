# SPDX-License-Identifier: MIT
# The 32-bit Windows DLL: karven.dll with the export table of karven.def,
# karven.lib for native-ABI hosts and libkarven.dll.a for mingw hosts.
# Both .def files come from the export list (src/interface/karven.exports):
# KARVEN_DEF_FILE, KARVEN_GNU_DEF_FILE.

if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "no dlltool beside the compiler ${CMAKE_CXX_COMPILER}")
endif()

# SSE2 doubles, not x87: the same coefficients as the 64-bit builds.
target_compile_options(karven_analysis PRIVATE -msse2 -mfpmath=sse)

# Only KERNEL32.dll and msvcrt.dll at run time: the GCC runtimes go in.
target_sources(karven PRIVATE ${KARVEN_DEF_FILE})
target_link_options(karven PRIVATE -static-libgcc -static-libstdc++ -static
                    -Wl,--no-undefined)
set_target_properties(karven PROPERTIES
  PREFIX ""
  IMPORT_PREFIX "lib"
  IMPORT_SUFFIX ".dll.a"
  LINK_DEPENDS "${KARVEN_GNU_DEF_FILE}")

# ld's own import library would name the decorated exports with an extra
# underscore, which no native linker resolves, and lacks the GCC names.
# Both import libraries come from dlltool instead; the GNU one replaces
# ld's output in place, so target_link_libraries(... karven) picks it up.
set(KARVEN_NATIVE_IMPLIB ${CMAKE_CURRENT_BINARY_DIR}/karven.lib)
set_property(TARGET karven PROPERTY KARVEN_NATIVE_IMPLIB ${KARVEN_NATIVE_IMPLIB})
add_custom_command(TARGET karven POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} -d ${KARVEN_DEF_FILE} -D karven.dll -l ${KARVEN_NATIVE_IMPLIB}
  COMMAND ${CMAKE_DLLTOOL} -d ${KARVEN_GNU_DEF_FILE} -D karven.dll -l $<TARGET_LINKER_FILE:karven>
  BYPRODUCTS ${KARVEN_NATIVE_IMPLIB}
  COMMENT "Import libraries karven.lib and libkarven.dll.a"
  VERBATIM)

# Installed beside libkarven.dll.a, for native-ABI hosts.
install(FILES ${KARVEN_NATIVE_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
