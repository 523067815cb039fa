# Fails when the conversion's machine code could round differently from the
# written steps: fused multiply-adds (contraction) or x87 instructions
# (excess precision). Compile flags alone are easy to lose in a toolchain
# change; the disassembly is what runs.
#   cmake -DOBJDUMP=... -DOBJECTS="a.o;b.o" -DPICK=convert_tile -P check_float_code.cmake
foreach(object IN LISTS OBJECTS)
  if(object MATCHES "${PICK}")
    set(chosen "${object}")
  endif()
endforeach()
if(NOT chosen)
  message(FATAL_ERROR "no object matching ${PICK} among ${OBJECTS}")
endif()
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn "${chosen}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${chosen}")
endif()
string(REGEX MATCHALL "\n +[0-9a-f]+:\t[a-z0-9]+" lines "${listing}")
set(counted 0)
set(bad "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".*\t" "" mnemonic "${line}")
  math(EXPR counted "${counted} + 1")
  if(mnemonic MATCHES "^f" OR mnemonic MATCHES "^vf(n)?m(add|sub)")
    list(APPEND bad "${mnemonic}")
  endif()
endforeach()
# Guards against a listing this script failed to read: the curve widens
# single to double, so that instruction must be there.
if(NOT listing MATCHES "cvtss2sd|cvtps2pd")
  message(FATAL_ERROR "no single-to-double conversion found in ${chosen}: listing not understood")
endif()
if(bad)
  list(REMOVE_DUPLICATES bad)
  message(FATAL_ERROR "${chosen} uses ${bad}: fused or x87 arithmetic changes the results")
endif()
message(STATUS "${chosen}: ${counted} instructions, SSE arithmetic only")
