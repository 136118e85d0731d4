# The account connection in the real window. The harness is the host built
# with outside addresses of its own (account-service-settings.json: the account
# service on this computer, at a port that scripts/run's service does not use):
# the host's configuration is compiled again against them, and the front end is
# packed again with their page module in the first root.
enable_language(ASM)

set(account_settings ${CMAKE_CURRENT_SOURCE_DIR}/account-service-settings.json)
set(account_generated ${CMAKE_CURRENT_BINARY_DIR}/account-settings)
set(account_header ${account_generated}/include/build_settings.hpp)
set(account_module ${account_generated}/web/lib/build-settings.js)
add_custom_command(
  OUTPUT ${account_header} ${account_module}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/config/build-settings.json -DOVERLAY=${account_settings}
          -DHEADER=${account_header} -DMODULE=${account_module}
          -P ${CMAKE_SOURCE_DIR}/cmake/GenerateBuildSettings.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/config/build-settings.json ${account_settings}
          ${CMAKE_SOURCE_DIR}/cmake/GenerateBuildSettings.cmake
  COMMENT "Generating the account window test's build settings")
add_custom_target(account-window-settings DEPENDS ${account_header} ${account_module})

file(GLOB_RECURSE account_web_files CONFIGURE_DEPENDS ${VELLUMWISE_WEB_ROOT}/*)
set(account_asset_dependencies account-window-settings ${account_module} build-settings ${account_web_files})
if(TARGET scripture-data)
  list(APPEND account_asset_dependencies scripture-data)
endif()
vellumwise_pack_assets(vellumwise_account_window_assets
  NAME embedded_assets
  ROOTS ${account_generated}/web ${VELLUMWISE_WEB_ROOT} ${VELLUMWISE_GENERATED_WEB_ROOT}
  PAGE_SCRIPTS api=${CMAKE_SOURCE_DIR}/src/scripts/api.js
  TEMPLATES bridge=${CMAKE_SOURCE_DIR}/src/scripts/bridge.js encoder=${CMAKE_SOURCE_DIR}/src/scripts/encoder.js
  DEPENDS ${account_asset_dependencies})

# The harness's own copy of the host configuration takes the place of the one
# in vellumwise_core: objects are linked before the libraries.
add_executable(vellumwise_account_window_test account_window_test.cpp page_driver.cpp
               ${CMAKE_SOURCE_DIR}/src/core/host_config.cpp)
add_dependencies(vellumwise_account_window_test account-window-settings)
target_include_directories(vellumwise_account_window_test BEFORE PRIVATE ${account_generated}/include)
target_include_directories(vellumwise_account_window_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vellumwise_account_window_test PRIVATE
  vellumwise_platform vellumwise_account_window_assets GTest::gtest)
# The copy of the host configuration needs the product version as the host's own does.
target_compile_definitions(vellumwise_account_window_test PRIVATE
  VELLUMWISE_VERSION="${PROJECT_VERSION}")

file(READ ${account_settings} account_settings_text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${account_settings})
string(JSON account_origin GET "${account_settings_text}" accountOrigin)
add_test(NAME host.account_window
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/account-window-test.sh $<TARGET_FILE:vellumwise_account_window_test>
          $<TARGET_FILE:vellumwise-account-service> ${account_origin})
set_tests_properties(host.account_window PROPERTIES TIMEOUT 300 LABELS host RESOURCE_LOCK xvfb)
