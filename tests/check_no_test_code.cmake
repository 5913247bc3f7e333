# SPDX-License-Identifier: MIT
# Checks that the shipped libraries hold no test-only code, two ways:
#   - no symbol that the test-only objects (src/testing) define appears in
#     a library's symbol table;
#   - every function and object compiled into a library is reached from its
#     exports, in this library or in another shipped one.  What none of
#     them reaches is there only for the tests that link the objects
#     directly (or for nothing).  The linker answers that: each library is
#     linked once more, from copies of its objects made for the purpose
#     (-O0, -ffunction-sections -fdata-sections: tests/CMakeLists.txt), with
#     --gc-sections, and what it removes is named.
#
#   cmake -DNM=nm -DCXX=c++ "-DTEST_OBJECTS=a.o|b.o" "-DLIBRARIES=karven|karven_rx"
#         -Dkarven_BINARY=libkarven.so "-Dkarven_OBJECTS=x.o|y.o" "-Dkarven_LINK=-Wl,--version-script=v|-lm"
#         ... -P check_no_test_code.cmake
# <name>_LINK empty: the library is not linked again (the symbol check only).
# Only strong definitions count: inline functions and templates, which every
# object that uses them carries as weak copies, are not looked at.
cmake_minimum_required(VERSION 3.25)
foreach(var TEST_OBJECTS LIBRARIES)
  string(REPLACE "|" ";" ${var} "${${var}}")
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "no ${var} given")
  endif()
endforeach()

# The strong definitions of an object or binary: names into `out`.
# GLOBAL_ONLY: only its global symbols.  CODE: its functions and its global
# data (not the local constants that headers give each object a copy of).
function(defined_symbols file out)
  cmake_parse_arguments(arg "GLOBAL_ONLY;CODE" "" "" ${ARGN})
  set(types "TDBRtdbr")
  if(arg_CODE)
    set(types "TDBRt")
  endif()
  set(global "")
  if(arg_GLOBAL_ONLY)
    set(global -g)
  endif()
  execute_process(COMMAND ${NM} --defined-only -P ${global} ${file}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "${NM} failed on ${file}: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    # name type [value [size]].  The compiler's own helpers (i686's PIC
    # thunks), which every object that needs them carries, are not code of
    # ours.
    if(line MATCHES "^([^ ]+) ([${types}]) ")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^__x86\\.get_pc_thunk\\.")
        list(APPEND names "${name}")
      endif()
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# A readable name for a message, where c++filt is at hand.
function(readable name out)
  find_program(CXXFILT NAMES c++filt)
  set(shown "${name}")
  if(CXXFILT)
    execute_process(COMMAND ${CXXFILT} ${name} OUTPUT_VARIABLE shown OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(${out} "${shown}" PARENT_SCOPE)
endfunction()

set(test_only "")
foreach(o IN LISTS TEST_OBJECTS)
  defined_symbols(${o} names GLOBAL_ONLY)
  list(APPEND test_only ${names})
endforeach()
list(LENGTH test_only n_test_only)
if(n_test_only EQUAL 0)
  message(FATAL_ERROR "the test-only objects define no symbols: nothing to look for")
endif()

set(failures "")
set(linked "")  # the libraries linked again
set(tmp ${CMAKE_CURRENT_BINARY_DIR}/check_no_test_code.tmp)
file(MAKE_DIRECTORY ${tmp})
foreach(lib IN LISTS LIBRARIES)
  set(binary "${${lib}_BINARY}")
  string(REPLACE "|" ";" objects "${${lib}_OBJECTS}")
  string(REPLACE "|" ";" link "${${lib}_LINK}")
  if(binary STREQUAL "")
    message(FATAL_ERROR "${lib}: no ${lib}_BINARY given")
  endif()

  # The test-only objects' symbols.
  defined_symbols(${binary} shipped)
  set(found "")
  foreach(name IN LISTS test_only)
    if(name IN_LIST shipped)
      list(APPEND found "${name}")
    endif()
  endforeach()
  if(found)
    list(APPEND failures "${binary} holds the test-only objects' ${found}")
  endif()

  # What the exports do not reach.
  if(link STREQUAL "")
    continue()
  endif()
  execute_process(COMMAND ${CXX} -shared -o ${tmp}/${lib}.so ${objects} ${link}
                          -Wl,--gc-sections -Wl,--print-gc-sections
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "${lib}: linking its objects again failed: ${err}")
  endif()
  # ld: removing unused section '.text._ZN6karven3fooEv' in file 'x.o'
  string(REGEX MATCHALL "removing unused section '[^']+' in file '[^']+'" removed "${err}")
  set(here "")
  foreach(line IN LISTS removed)
    string(REGEX REPLACE "^removing unused section '([^']+)' in file '([^']+)'$" "\\1|\\2" pair "${line}")
    list(APPEND here "${pair}")
  endforeach()
  set(gone "")
  foreach(pair IN LISTS here)
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 section)
    list(GET parts 1 object)
    # The section of a symbol, as -ffunction-sections -fdata-sections name
    # them; others (merged constants, the compiler's own) are not ours.
    if(NOT section MATCHES "^\\.(text|data|bss|rodata|data\\.rel\\.ro|data\\.rel\\.ro\\.local|data\\.rel|data\\.rel\\.local|text\\.unlikely|text\\.hot|text\\.startup)\\.(.+)$")
      continue()
    endif()
    set(name "${CMAKE_MATCH_2}")
    if(NOT DEFINED strong_${object})
      defined_symbols(${object} names CODE)
      set(strong_${object} "${names}")
    endif()
    if(name IN_LIST strong_${object})
      list(APPEND gone "${object}|${name}")
    endif()
  endforeach()
  set(gone_${lib} "${gone}")
  set(objects_${lib} "${objects}")
  list(APPEND linked ${lib})
endforeach()

# Unreached: removed from every library that links its object in.
set(unreached "")
foreach(lib IN LISTS linked)
  foreach(pair IN LISTS gone_${lib})
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 object)
    set(reached FALSE)
    foreach(other IN LISTS linked)
      if(object IN_LIST objects_${other} AND NOT pair IN_LIST gone_${other})
        set(reached TRUE)
      endif()
    endforeach()
    if(NOT reached)
      list(APPEND unreached "${pair}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES unreached)

foreach(pair IN LISTS unreached)
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 object)
  list(GET parts 1 name)
  readable("${name}" shown)
  list(APPEND failures "${shown} in ${object}: no export of a shipped library reaches it")
endforeach()
if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "test-only code in a shipped library:\n  ${text}")
endif()
message(STATUS "${LIBRARIES}: none of the ${n_test_only} test-only symbols, and every function and object "
               "of theirs reached from an export")
