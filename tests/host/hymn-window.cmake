# A hymn recording played in the real window, from the account service on
# this computer. The harness is built like the account window's, with the same
# outside addresses (account-service-settings.json), whose media origins are
# that service, and plays a recording the build rendered.
add_executable(vellumwise_hymn_window_test hymn_window_test.cpp page_driver.cpp
               ${CMAKE_SOURCE_DIR}/src/core/host_config.cpp)
add_dependencies(vellumwise_hymn_window_test account-window-settings)
target_include_directories(vellumwise_hymn_window_test BEFORE PRIVATE ${account_generated}/include)
target_include_directories(vellumwise_hymn_window_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vellumwise_hymn_window_test PRIVATE
  vellumwise_platform vellumwise_account_window_assets GTest::gtest)
# The copy of the host configuration needs the product version as the host's own does.
target_compile_definitions(vellumwise_hymn_window_test PRIVATE
  VELLUMWISE_VERSION="${PROJECT_VERSION}")

add_test(NAME host.hymn_window
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/hymn-window-test.sh $<TARGET_FILE:vellumwise_hymn_window_test>
          $<TARGET_FILE:vellumwise-account-service> ${account_origin} ${VELLUMWISE_HYMN_AUDIO_DIR}/07.opus)
set_tests_properties(host.hymn_window PROPERTIES TIMEOUT 300 LABELS host RESOURCE_LOCK xvfb)
