# SPDX-License-Identifier: MIT
# Checks that the objects compiled with -mavx2 define no weak symbol.  An
# inline function or template that such an object emits as a weak copy is
# AVX2 code the linker may pick for every caller in the binary, including
# those that run on processors without AVX2; their shared code must have
# internal linkage instead (src/analysis/x86/resonator_steps_avx2.h).
#   cmake -DNM=nm "-DOBJECTS=a.o|b.o" -P check_instruction_set_objects.cmake
# Of OBJECTS, those of files named *_avx2.cpp are looked at.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
set(failures "")
foreach(o IN LISTS objects)
  if(NOT o MATCHES "_avx2\\.cpp\\.(o|obj)$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} --defined-only -P -C ${o} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${NM} failed on ${o}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    # name type [value [size]]; demangled names hold spaces, the type is
    # the field before the value.
    if(line MATCHES "^(.+) ([WVu]) [0-9a-f]+( [0-9a-f]+)?$")
      list(APPEND failures "${o}: weak ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no *_avx2.cpp object among the objects given: nothing checked")
endif()
if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "AVX2 code that other callers may end up running:\n  ${text}")
endif()
message(STATUS "${checked} AVX2 objects, no weak symbol in them")
