# SPDX-License-Identifier: MIT
# Writes the .def for the GNU import library from src/interface/karven.def.
# A mingw-built C++ host refers to the template items by their GCC names;
# each of those becomes an import of the native-ABI name the DLL exports.
# The C functions keep their names.  An export missing from the table below
# is an error, so the two lists cannot drift apart.
#   karven_write_gnu_import_def(<karven.def> <output .def>)

# native-ABI export name -> GCC names a mingw host links against
set(_karven_gcc_names
  "??0CKARVEN@@QAE@XZ|_ZN7CKARVENC1Ev,_ZN7CKARVENC2Ev"
  "??4CKARVEN@@QAEAAV0@ABV0@@Z|_ZN7CKARVENaSERKS_"
  "?fnKARVEN@@YAHXZ|_Z8fnKARVENv"
  "?nKARVEN@@3HA|nKARVEN")

function(karven_write_gnu_import_def def_file out_file)
  file(STRINGS "${def_file}" lines)
  set(out "; Generated from ${def_file}: GCC names imported as the exported names.\n")
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    elseif(line MATCHES "^LIBRARY")
      string(APPEND out "${line}\n")
    elseif(line STREQUAL "EXPORTS")
      string(APPEND out "EXPORTS\n")
      set(in_exports TRUE)
    elseif(in_exports AND line MATCHES "^([^ =]+)( *= *[^ ]+)? +(@[0-9]+)( +DATA)?$")
      set(name "${CMAKE_MATCH_1}")
      set(ordinal "${CMAKE_MATCH_3}")
      set(data "${CMAKE_MATCH_4}")
      if(name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        string(APPEND out "    ${name} ${ordinal}${data}\n")
        continue()
      endif()
      set(gcc "")
      foreach(entry IN LISTS _karven_gcc_names)
        string(REPLACE "|" ";" pair "${entry}")
        list(GET pair 0 native)
        if(native STREQUAL name)
          list(GET pair 1 gcc)
        endif()
      endforeach()
      if(gcc STREQUAL "")
        message(FATAL_ERROR "${def_file}: no GCC name for the export ${name}; add it to ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
      endif()
      string(REPLACE "," ";" gcc "${gcc}")
      foreach(g IN LISTS gcc)
        string(APPEND out "    ${g} ${ordinal}${data} == ${name}\n")
      endforeach()
    else()
      message(FATAL_ERROR "${def_file}: cannot read the line \"${line}\"")
    endif()
  endforeach()
  # Rewritten only when it changes, so that a reconfigure relinks nothing.
  file(WRITE "${out_file}.tmp" "${out}")
  configure_file("${out_file}.tmp" "${out_file}" COPYONLY)
endfunction()
