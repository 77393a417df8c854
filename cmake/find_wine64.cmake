# Sets WINE64 to Debian's wine64 program, which the package keeps off PATH; its file list says
# where it is. WINE64 stays empty where there is none. WINESERVER is the server beside it.
# WINE_RUN is the command that starts a program under it, as a list: Wine fails to start about one
# run in a thousand ("failed to map the shared user data") where the kernel's random layout puts
# something at the address Wine needs, so its runs go without that randomness where setarch can
# ask for it.
find_program(WINE64 wine64)
if(NOT WINE64)
  execute_process(COMMAND dpkg -L wine64 OUTPUT_VARIABLE wine_files ERROR_QUIET)
  string(REGEX MATCH "[^\n]*/wine64\n" WINE64 "${wine_files}")
  string(STRIP "${WINE64}" WINE64)
endif()
if(WINE64)
  get_filename_component(wine_folder "${WINE64}" DIRECTORY)
  find_program(WINESERVER NAMES wineserver64 wineserver HINTS "${wine_folder}")
  find_program(SETARCH setarch)
  if(SETARCH)
    set(WINE_RUN "${SETARCH};x86_64;-R;${WINE64}")
  else()
    set(WINE_RUN "${WINE64}")
  endif()
endif()
