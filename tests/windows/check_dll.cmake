# SPDX-License-Identifier: MIT
# Checks the DLL's export table and imports, from objdump -p:
#   cmake -DDLL=karven.dll -DOBJDUMP=i686-w64-mingw32-objdump -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${DLL}")
endif()
string(REPLACE "\n" ";" lines "${dump}")

set(base "")
set(addressed "")   # ordinals with an address
set(named "")       # "ordinal name" pairs
set(section "")
foreach(line IN LISTS lines)
  if(line MATCHES "Export Address Table -- Ordinal Base ([0-9]+)")
    set(base ${CMAKE_MATCH_1})
    set(section eat)
  elseif(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
    set(section names)
  elseif(line MATCHES "^[ \t]*$")
    set(section "")
  elseif(section STREQUAL "eat" AND line MATCHES "\\+base\\[ *([0-9]+)\\] +[0-9a-f]+ +Export RVA")
    list(APPEND addressed ${CMAKE_MATCH_1})
  elseif(section STREQUAL "names" AND line MATCHES "^[ \t]*\\[ *([0-9]+)\\] +(.+)$")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    list(APPEND named "${ordinal} ${CMAKE_MATCH_2}")
  endif()
endforeach()

set(expected_named
  "1 ??0CKARVEN@@QAE@XZ" "2 ??4CKARVEN@@QAEAAV0@ABV0@@Z" "3 decode_dtmf"
  "4 ?fnKARVEN@@YAHXZ" "5 init_dtmf_decoder" "6 ?nKARVEN@@3HA" "7 set_l")
list(SORT named)
if(NOT named STREQUAL expected_named)
  string(REPLACE ";" "\n    " named_text "${named}")
  string(REPLACE ";" "\n    " expected_text "${expected_named}")
  message(SEND_ERROR "named exports (ordinal name)\n  got:\n    ${named_text}\n  expected:\n    ${expected_text}")
endif()
if(NOT addressed STREQUAL "1;2;3;4;5;6;7")
  message(SEND_ERROR "ordinals with an address: got ${addressed}, expected 1;2;3;4;5;6;7")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
string(REPLACE "DLL Name: " "" imports "${imports}")
list(SORT imports)
if(NOT imports STREQUAL "KERNEL32.dll;msvcrt.dll")
  message(SEND_ERROR "imported DLLs: got ${imports}, expected KERNEL32.dll;msvcrt.dll")
endif()
message(STATUS "exports: ${named}; imports: ${imports}")
