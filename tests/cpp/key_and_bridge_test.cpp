#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/bridge_script.hpp"
#include "core/invoke_key.hpp"
#include "core/z85.hpp"

namespace vellumwise {
namespace {

TEST(Z85, EncodesTheTestVectorsOfRfc32) {
  const std::vector<std::uint8_t> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85::encode(hello), "HelloWorld");

  const std::vector<std::uint8_t> long_vector{0x8E, 0x0B, 0xDD, 0x69, 0x76, 0x28, 0xB9, 0x1D, 0x8F, 0x24, 0x55,
                                              0x87, 0xEE, 0x95, 0xC5, 0xB0, 0x4D, 0x48, 0x96, 0x3F, 0x79, 0x25,
                                              0x98, 0x77, 0xB4, 0x9C, 0xD9, 0x06, 0x3A, 0xEA, 0xD3, 0xB7};
  EXPECT_EQ(z85::encode(long_vector), "JTKVSB%%)wK0E.X)V>+}o?pNmC{O&4W4b!Ni{Lh6");
  EXPECT_EQ(z85::decode("JTKVSB%%)wK0E.X)V>+}o?pNmC{O&4W4b!Ni{Lh6"), long_vector);
}

TEST(Z85, SixteenZeroBytesAreTwentyZeroDigits) {
  EXPECT_EQ(z85::encode(std::vector<std::uint8_t>(16, 0)), "00000000000000000000");
  EXPECT_EQ(z85::encode(std::vector<std::uint8_t>(4, 0xFF)), "%nSc0");
}

TEST(Z85, RefusesLengthsThatAreNotWholeGroups) {
  EXPECT_FALSE(z85::encode(std::vector<std::uint8_t>(3, 1)).has_value());
  EXPECT_FALSE(z85::decode("abcd").has_value());
  EXPECT_FALSE(z85::decode("abc\"d").has_value());
}

TEST(InvokeKey, IsTwentyZ85CharactersAndNewEachLaunch) {
  std::set<std::string> keys;
  for (int i = 0; i < 20; ++i) {
    const Result<std::string> key = make_invoke_key();
    ASSERT_TRUE(key.ok()) << key.error();
    ASSERT_EQ(key.value().size(), kInvokeKeyLength);
    for (const char c : key.value()) EXPECT_NE(z85::kAlphabet.find(c), std::string_view::npos) << key.value();
    ASSERT_EQ(z85::decode(key.value())->size(), kInvokeKeyBytes);
    keys.insert(key.value());
  }
  EXPECT_EQ(keys.size(), 20u) << "two launches drew the same invoke key";
}

TEST(BridgeScript, FillsEachPlaceOnceInItsOwnForm) {
  const std::string bridge_template =
      "const encode = __VELLUMWISE_MESSAGE_ENCODER__;\n"
      "const names = __VELLUMWISE_BRIDGE_NAMES__;\n"
      "const os = __VELLUMWISE_OS_NAME__;\n"
      "const key = __VELLUMWISE_INVOKE_KEY__;\n";
  // An encoder that happens to mention a later place is inserted as it is.
  const Result<std::string> script =
      fill_bridge_script(bridge_template, "function e() { return '__VELLUMWISE_INVOKE_KEY__'; }", "linux",
                         "ab\"c</script>");
  ASSERT_TRUE(script.ok()) << script.error();
  EXPECT_EQ(script.value(),
            "const encode = function e() { return '__VELLUMWISE_INVOKE_KEY__'; };\n"
            "const names = {commandBase: \"ipc://localhost/\", messageHandlerName: \"vellumwise\", "
            "responseStatusHeader: \"Vellumwise-Response\", callbackHeader: \"vellumwise-callback\", "
            "errorHeader: \"vellumwise-error\", invokeKeyHeader: \"vellumwise-invoke-key\"};\n"
            "const os = \"linux\";\n"
            "const key = \"ab\\\"c\\u003c/script>\";\n");
}

TEST(BridgeScript, RefusesATemplateWithoutEveryPlaceExactlyOnce) {
  const std::string every_place =
      "__VELLUMWISE_MESSAGE_ENCODER__ __VELLUMWISE_BRIDGE_NAMES__ __VELLUMWISE_OS_NAME__ __VELLUMWISE_INVOKE_KEY__";
  EXPECT_TRUE(fill_bridge_script(every_place, "f", "linux", "k").ok());
  EXPECT_FALSE(fill_bridge_script("__VELLUMWISE_MESSAGE_ENCODER__ __VELLUMWISE_BRIDGE_NAMES__ __VELLUMWISE_OS_NAME__",
                                  "f", "linux", "k")
                   .ok());
  EXPECT_FALSE(fill_bridge_script("__VELLUMWISE_MESSAGE_ENCODER__ __VELLUMWISE_OS_NAME__ __VELLUMWISE_INVOKE_KEY__",
                                  "f", "linux", "k")
                   .ok())
      << "a template without the names was taken";
  EXPECT_FALSE(fill_bridge_script(every_place + " __VELLUMWISE_INVOKE_KEY__", "f", "linux", "k").ok());
}

}  // namespace
}  // namespace vellumwise
