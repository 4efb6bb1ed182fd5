# Checks, from the build machine, that an executable's resource directory as
# objdump -p prints it holds the icon group 32512 (in English, United States,
# with its seven icon images), the application manifest and the version
# block, and that its PE header marks it aware of Remote Desktop servers
# (TERMINAL_SERVICE_AWARE), without which Windows shows it a private Windows
# folder there. Run by ctest:
#   cmake -DOBJDUMP=<objdump> -DEXECUTABLE=<file.exe> -P check_windows_resources.cmake
execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump -p ${EXECUTABLE} failed")
endif()
string(REGEX MATCH "DllCharacteristics[ \t]+([0-9a-fA-F]+)" characteristics "${dump}")
if(NOT characteristics)
  message(FATAL_ERROR "${EXECUTABLE}: objdump -p shows no DllCharacteristics")
endif()
math(EXPR terminal_service_aware "0x${CMAKE_MATCH_1} & 0x8000")
if(terminal_service_aware EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE}: not TERMINAL_SERVICE_AWARE (DllCharacteristics 0x${CMAKE_MATCH_1})")
endif()

string(FIND "${dump}" "The .rsrc Resource Directory section:" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${EXECUTABLE} has no resource section")
endif()
string(SUBSTRING "${dump}" ${at} -1 resources)

# The type table lists each type as "Entry: ID: 0x0000NN" at the first level
# of indentation below it; names and languages are indented further.
string(REGEX MATCHALL "\n[0-9a-f]+   Entry: ID: 0x[0-9a-f]+" types "${resources}")
set(found "")
foreach(entry ${types})
  string(REGEX REPLACE ".*ID: 0x0*([0-9a-f]+)" "\\1" id "${entry}")
  list(APPEND found ${id})
endforeach()
foreach(type 3 e 10 18)  # icon images, icon group, version, manifest
  list(FIND found ${type} index)
  if(index EQUAL -1)
    message(FATAL_ERROR "${EXECUTABLE}: no resource of type 0x${type} (types found: ${found})")
  endif()
endforeach()

string(REGEX MATCH "Entry: ID: 0x00000e[^\n]*\n[^\n]*\n[^\n]*Entry: ID: 0x([0-9a-f]+)[^\n]*\n[^\n]*\n[^\n]*Entry: ID: 0x([0-9a-f]+)"
       group "${resources}")
if(NOT CMAKE_MATCH_1 STREQUAL "007f00" OR NOT CMAKE_MATCH_2 STREQUAL "000409")
  message(FATAL_ERROR "${EXECUTABLE}: the icon group is not 32512 in language 0x409")
endif()
string(REGEX MATCH "Entry: ID: 0x000003[^\n]*\n[^\n]*IDs: ([0-9]+)" icons "${resources}")
if(NOT CMAKE_MATCH_1 EQUAL 7)
  message(FATAL_ERROR "${EXECUTABLE}: ${CMAKE_MATCH_1} icon images, expected 7")
endif()
message(STATUS "${EXECUTABLE}: icon group 32512 (0x409, 7 images), manifest, version block, "
               "TERMINAL_SERVICE_AWARE")
