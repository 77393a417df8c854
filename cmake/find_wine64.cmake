# Sets WINE64 to Debian's wine64 program, which the package keeps off PATH; its file list says
# where it is. WINE64 stays empty where there is none. WINESERVER is the server beside it.
find_program(WINE64 wine64)
if(NOT WINE64)
  execute_process(COMMAND dpkg -L wine64 OUTPUT_VARIABLE wine_files ERROR_QUIET)
  string(REGEX MATCH "[^\n]*/wine64\n" WINE64 "${wine_files}")
  string(STRIP "${WINE64}" WINE64)
endif()
if(WINE64)
  get_filename_component(wine_folder "${WINE64}" DIRECTORY)
  find_program(WINESERVER NAMES wineserver64 wineserver HINTS "${wine_folder}")
endif()
