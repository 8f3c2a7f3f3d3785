# Fails unless PROGRAM is a Windows GUI program whose import table names
# KnownDLLs only.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${PROGRAM}")
endif()
if(NOT dump MATCHES "Subsystem[ \t]+00000002")
  message(FATAL_ERROR "${PROGRAM} is not built for the GUI subsystem")
endif()
# KnownDLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs
# on Windows 10 and 11) are always mapped from System32. Windows looks for
# any other imported DLL in the program's own folder first, and the program
# runs from wherever the user put it, often Downloads: a DLL of the same name
# dropped there would run as the user. So the program imports only these,
# the KnownDLLs it needs, and loads any other system DLL from System32 by
# path (src/platform/win32/system_library.h).
set(known_dlls ADVAPI32 GDI32 KERNEL32 MSVCRT OLE32 SHELL32 USER32 WS2_32)
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
foreach(line IN LISTS names)
  # The linker writes some names in capitals (WS2_32.dll).
  string(REGEX REPLACE "DLL Name: ([^.]+)\\.[dD][lL][lL]" "\\1" dll "${line}")
  string(TOUPPER "${dll}" dll)
  if(NOT dll IN_LIST known_dlls)
    message(FATAL_ERROR "${PROGRAM} imports ${line}, which is not a KnownDLL")
  endif()
endforeach()
