# SPDX-License-Identifier: MIT
# The Windows DLLs, each with the export table of its .def file, a .lib for
# native-ABI hosts and a lib<name>.dll.a for mingw hosts:
#   karven_windows_dll(<target> DLL <dll name> DEF <def> GNU_DEF <gnu def>)
# Both .def files come from the library's export list (karven_export_table:
# <NAME>_DEF_FILE, <NAME>_GNU_DEF_FILE).

if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "no dlltool beside the compiler ${CMAKE_CXX_COMPILER}")
endif()

function(karven_windows_dll target)
  cmake_parse_arguments(W "" "DLL;DEF;GNU_DEF" "" ${ARGN})
  string(REGEX REPLACE "\\.dll$" "" base "${W_DLL}")
  # Only KERNEL32.dll and msvcrt.dll at run time: the GCC runtimes go in.
  target_sources(${target} PRIVATE ${W_DEF})
  target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static
                      -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${base}"
    IMPORT_PREFIX "lib"
    IMPORT_SUFFIX ".dll.a"
    LINK_DEPENDS "${W_GNU_DEF}")

  # ld's own import library would name the decorated exports with an extra
  # underscore, which no native linker resolves, and lacks the GCC names.
  # Both import libraries come from dlltool instead; the GNU one replaces
  # ld's output in place, so target_link_libraries(... <target>) picks it up.
  set(native_implib ${CMAKE_CURRENT_BINARY_DIR}/${base}.lib)
  set_property(TARGET ${target} PROPERTY KARVEN_NATIVE_IMPLIB ${native_implib})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -d ${W_DEF} -D ${W_DLL} -l ${native_implib}
    COMMAND ${CMAKE_DLLTOOL} -d ${W_GNU_DEF} -D ${W_DLL} -l $<TARGET_LINKER_FILE:${target}>
    BYPRODUCTS ${native_implib}
    COMMENT "Import libraries ${base}.lib and lib${base}.dll.a"
    VERBATIM)

  # Installed beside lib<name>.dll.a, for native-ABI hosts.
  install(FILES ${native_implib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endfunction()
