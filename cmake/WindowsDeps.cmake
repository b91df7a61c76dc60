# The third-party libraries of the Windows build, from the MinGW prefix (tools/windows/build-deps):
# wxMSW (cmake/Wx.cmake reads its wx-config), libusb (pkg-config) and the header-only libraries, which
# Debian's headers provide through the prefix's header-only folder. Debian's CMake packages of those name
# Linux libraries, so the packages that the layers ask for (find_package) are answered by the small
# configurations written here.
if(NOT VELMAR_MINGW_PREFIX OR NOT EXISTS ${VELMAR_MINGW_PREFIX}/header-only)
  message(FATAL_ERROR "VELMAR_MINGW_PREFIX must name the prefix of tools/windows/build-deps")
endif()
set(header_only ${VELMAR_MINGW_PREFIX}/header-only)
enable_language(RC)  # resources/win32/velmar-update.rc
set(configs ${CMAKE_BINARY_DIR}/windows-packages)

# velmar_header_only_package(<package> <target> [definitions...])
function(velmar_header_only_package package target)
  file(WRITE ${configs}/${package}Config.cmake
       "if(NOT TARGET ${target})\n"
       "  add_library(${target} INTERFACE IMPORTED)\n"
       "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${header_only}\"\n"
       "                        INTERFACE_COMPILE_DEFINITIONS \"${ARGN}\")\n"
       "endif()\n")
  set(${package}_DIR ${configs} CACHE PATH "" FORCE)
endfunction()

velmar_header_only_package(CLI11 CLI11::CLI11)
velmar_header_only_package(nlohmann_json nlohmann_json::nlohmann_json)
velmar_header_only_package(fmt fmt::fmt FMT_HEADER_ONLY)
# The log's file is named in UTF-16, as the system names the user's folder (any user name).
velmar_header_only_package(spdlog spdlog::spdlog FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL SPDLOG_WCHAR_FILENAMES)

# Windows 10 interfaces (CancelIoEx, SetThreadExecutionState, SHGetKnownFolderPath, ...), the wide
# character set that wxMSW is built for (our own calls name their A or W form), no min/max
# macros in the way of the standard library, and the MinGW runtime's POSIX gmtime_r.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE
                        _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
# The layers above the platform compare with ESHUTDOWN (a transfer ended by the device leaving the bus, as
# Linux's usbfs reports it), which MinGW's runtime does not define; nothing on Windows reports it, so it
# only needs a number of its own, outside the runtime's errno values.
add_compile_definitions(ESHUTDOWN=1108)
