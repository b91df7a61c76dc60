# wxWidgets through wx-config, as two interface targets:
#   velmar_wx_base - wxBase only (wxUSE_GUI=0): event handlers, timers, event loops, strings.
#   velmar_wx_gui  - the GTK toolkit with XRC (wxMSW in the Windows build).
# Libraries below the window link velmar_wx_base PRIVATE so that its wxUSE_GUI=0 does not leak into the
# GUI targets that use them; wxWidgets' own base library is built the same way.
if(WIN32)
  # The static wxMSW of the MinGW prefix; its wx-config leaves out the prefix's library folder.
  find_program(WX_CONFIG NAMES wx-config PATHS ${VELMAR_MINGW_PREFIX}/bin NO_DEFAULT_PATH REQUIRED)
  set(wx_extra_libs -L${VELMAR_MINGW_PREFIX}/lib)
else()
  find_program(WX_CONFIG NAMES wx-config REQUIRED)
  set(wx_extra_libs)
endif()

function(velmar_wx_target name)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${ARGN} OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG} --libs ${ARGN} OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  add_library(${name} INTERFACE)
  target_compile_options(${name} INTERFACE ${flags})
  target_link_libraries(${name} INTERFACE ${wx_extra_libs} ${libs})
endfunction()

velmar_wx_target(velmar_wx_base base)
velmar_wx_target(velmar_wx_gui std,xrc,xml)
