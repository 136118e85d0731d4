# Turns config/build-settings.json, the one source of the build's outside
# addresses, into a C++ header for the host and an ES module for the page.
# OVERLAY, when given, names a profile file whose settings replace those of
# INPUT (the local profile puts the account service on this computer); it may
# only hold settings that INPUT has.
# Run as: cmake -DINPUT=... [-DOVERLAY=...] -DHEADER=... -DMODULE=... -P GenerateBuildSettings.cmake
file(READ "${INPUT}" settings)
string(JSON count LENGTH "${settings}")
math(EXPR last "${count} - 1")
if(OVERLAY)
  file(READ "${OVERLAY}" overlay)
  string(JSON overlay_count LENGTH "${overlay}")
  math(EXPR overlay_last "${overlay_count} - 1")
  foreach(index RANGE ${overlay_last})
    string(JSON name MEMBER "${overlay}" ${index})
    string(JSON known ERROR_VARIABLE missing GET "${settings}" "${name}")
    if(missing)
      message(FATAL_ERROR "${OVERLAY} names ${name}, which ${INPUT} does not have")
    endif()
    string(JSON value GET "${overlay}" "${name}")
    string(JSON settings SET "${settings}" "${name}" "\"${value}\"")
  endforeach()
endif()

set(header "// Generated from the build settings in config/; do not edit.\n#pragma once\n\nnamespace vellumwise::build_settings {\n")
set(module "// Generated from the build settings in config/; do not edit.\n")
foreach(index RANGE ${last})
  string(JSON name MEMBER "${settings}" ${index})
  string(JSON value GET "${settings}" "${name}")
  if(NOT value MATCHES "^https?://[a-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "build setting ${name} is not an origin: ${value}")
  endif()
  # websiteOrigin -> kWebsiteOrigin
  string(SUBSTRING "${name}" 0 1 first)
  string(TOUPPER "${first}" first)
  string(SUBSTRING "${name}" 1 -1 rest)
  string(APPEND header "inline constexpr const char k${first}${rest}[] = \"${value}\";\n")
  string(APPEND module "export const ${name} = '${value}';\n")
endforeach()
string(APPEND header "\n}  // namespace vellumwise::build_settings\n")

file(WRITE "${HEADER}.tmp" "${header}")
file(WRITE "${MODULE}.tmp" "${module}")
file(COPY_FILE "${HEADER}.tmp" "${HEADER}" ONLY_IF_DIFFERENT)
file(COPY_FILE "${MODULE}.tmp" "${MODULE}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.tmp" "${MODULE}.tmp")
