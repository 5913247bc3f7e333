# SPDX-License-Identifier: MIT
# Checks that a shipped binary holds none of the test-only code: no symbol
# that the test-only objects define appears in the binary's symbol table.
#   cmake -DBINARY=libkarven.so -DNM=nm "-DOBJECTS=a.o|b.o" -P check_no_test_code.cmake
# Only strong definitions count: inline functions that both sides emit as
# weak copies (in unoptimised builds) are not test code.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" objects "${OBJECTS}")
if(OBJECTS STREQUAL "")
  message(FATAL_ERROR "no test-only objects given")
endif()

function(defined_symbols file out)
  execute_process(COMMAND ${NM} --defined-only -P ${file}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "${NM} failed on ${file}: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    # name type [value [size]]
    if(line MATCHES "^([^ ]+) ([TDBRtdbr]) ")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

set(test_only "")
foreach(o IN LISTS objects)
  execute_process(COMMAND ${NM} --defined-only -P -g ${o} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${NM} failed on ${o}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    # The compiler's own helpers (i686's PIC thunks), which every object
    # that needs them carries, are not test code.
    if(line MATCHES "^([^ ]+) ([TDBR]) ")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^__x86\\.get_pc_thunk\\.")
        list(APPEND test_only "${name}")
      endif()
    endif()
  endforeach()
endforeach()
list(LENGTH test_only n)
if(n EQUAL 0)
  message(FATAL_ERROR "the test-only objects define no symbols: nothing to look for")
endif()

defined_symbols(${BINARY} shipped)
set(found "")
foreach(name IN LISTS test_only)
  if(name IN_LIST shipped)
    list(APPEND found "${name}")
  endif()
endforeach()
if(NOT found STREQUAL "")
  message(FATAL_ERROR "${BINARY} holds test-only code: ${found}")
endif()
message(STATUS "${BINARY}: none of the ${n} test-only symbols (${test_only})")
