# Turns one JSON object of names and texts into a C++ header for the host and
# an ES module for the page, so that both read the one source: the build's
# outside addresses (config/build-settings.json, KIND origins, the default) and
# the names of the host's commands (config/native-commands.json, KIND names).
# OVERLAY, when given, names a profile file whose settings replace those of
# INPUT (the local profile puts the account service on this computer); it may
# only hold settings that INPUT has. NAMESPACE is the header's C++ namespace.
# Run as: cmake -DINPUT=... [-DOVERLAY=...] [-DKIND=origins|names] [-DNAMESPACE=...]
#               -DHEADER=... -DMODULE=... -P GenerateBuildSettings.cmake
if(NOT KIND)
  set(KIND origins)
endif()
if(NOT NAMESPACE)
  set(NAMESPACE vellumwise::build_settings)
endif()
if(KIND STREQUAL "origins")
  set(value_pattern "^https?://[a-z0-9.-]+(:[0-9]+)?$")
elseif(KIND STREQUAL "names")
  set(value_pattern "^[a-z][a-z0-9_]*$")
else()
  message(FATAL_ERROR "KIND is origins or names, not ${KIND}")
endif()
get_filename_component(source_name "${INPUT}" NAME)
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

set(header "// Generated from config/${source_name}; do not edit.\n#pragma once\n\nnamespace ${NAMESPACE} {\n")
set(module "// Generated from config/${source_name}; do not edit.\n")
foreach(index RANGE ${last})
  string(JSON name MEMBER "${settings}" ${index})
  string(JSON value GET "${settings}" "${name}")
  if(NOT value MATCHES "${value_pattern}")
    message(FATAL_ERROR "${source_name}: ${name} is not one of the ${KIND}: ${value}")
  endif()
  # websiteOrigin -> kWebsiteOrigin
  string(SUBSTRING "${name}" 0 1 first)
  string(TOUPPER "${first}" first)
  string(SUBSTRING "${name}" 1 -1 rest)
  string(APPEND header "inline constexpr const char k${first}${rest}[] = \"${value}\";\n")
  string(APPEND module "export const ${name} = '${value}';\n")
endforeach()
string(APPEND header "\n}  // namespace ${NAMESPACE}\n")

file(WRITE "${HEADER}.tmp" "${header}")
file(WRITE "${MODULE}.tmp" "${module}")
file(COPY_FILE "${HEADER}.tmp" "${HEADER}" ONLY_IF_DIFFERENT)
file(COPY_FILE "${MODULE}.tmp" "${MODULE}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.tmp" "${MODULE}.tmp")
