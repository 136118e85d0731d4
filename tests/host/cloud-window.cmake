# The real window as one of two computers of one account, with the cloud
# backup: the harness is built like the account window test's (its outside
# addresses and packed front end), and cloud-window-test.mjs runs the steps of
# the window and of a second computer in Chromium against the account service.
add_executable(vellumwise_cloud_window_test cloud_window_test.cpp page_driver.cpp
               ${CMAKE_SOURCE_DIR}/src/core/host_config.cpp)
add_dependencies(vellumwise_cloud_window_test account-window-settings)
target_include_directories(vellumwise_cloud_window_test BEFORE PRIVATE ${account_generated}/include)
target_include_directories(vellumwise_cloud_window_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vellumwise_cloud_window_test PRIVATE vellumwise_platform vellumwise_account_window_assets)
# The product version that the host configuration compiles in.
target_compile_definitions(vellumwise_cloud_window_test PRIVATE
  VELLUMWISE_VERSION="${PROJECT_VERSION}")

add_test(NAME host.cloud_window
  COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/cloud-window-test.mjs $<TARGET_FILE:vellumwise_cloud_window_test>
          $<TARGET_FILE:vellumwise-account-service> ${account_origin})
# The browser's computer is served from this build's generated files, not
# those of the default build folder.
set_tests_properties(host.cloud_window PROPERTIES TIMEOUT 600 LABELS host RESOURCE_LOCK xvfb
  ENVIRONMENT VELLUMWISE_BUILD_DIR=${CMAKE_BINARY_DIR})
