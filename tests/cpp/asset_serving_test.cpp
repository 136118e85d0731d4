#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "core/app_scheme.hpp"
#include "core/content_policy.hpp"
#include "core/host_config.hpp"
#include "core/media_type.hpp"
#include "fixture_table.hpp"

namespace vellumwise {
namespace {

using testing::kFixtureDir;
using testing::read_fixture;
namespace fs = std::filesystem;

const AssetTable& fixture_table() {
  static const AssetTable table(generated::fixture_assets());
  return table;
}

const std::string kPolicy = "default-src 'self'; script-src 'self'; object-src 'none'";

std::string header(const AppAnswer& answer, std::string_view name) {
  const std::string* value = find_header(answer.headers, name);
  return value != nullptr ? *value : std::string("<none>");
}

TEST(AssetTable, HoldsEveryFixtureFileWithItsExactBytesAndTheFirstRootWins) {
  std::map<std::string, fs::path> expected;
  for (const char* root : {"root-a", "root-b"}) {
    for (const auto& item : fs::recursive_directory_iterator(kFixtureDir / root)) {
      const std::string relative = fs::relative(item.path(), kFixtureDir / root).generic_string();
      if (!item.is_regular_file() || relative.starts_with(".")) continue;
      expected.try_emplace("/" + relative, item.path());
    }
  }
  const AssetTable& table = fixture_table();
  ASSERT_EQ(table.entries().size(), expected.size());
  for (const auto& [path, source] : expected) {
    const std::optional<ByteBuffer> bytes = table.get(path);
    ASSERT_TRUE(bytes.has_value()) << path << " is missing from the table";
    EXPECT_EQ(bytes->view(), read_fixture(source)) << path << " came back with other bytes";
  }
  EXPECT_EQ(table.get("/shared.txt")->view(), "from the first root\n");
  EXPECT_EQ(table.get("/empty.txt")->size(), 0u);
  EXPECT_FALSE(table.get("/.hidden/secret.txt").has_value()) << "hidden files must not be packed";
}

TEST(AssetTable, LooksPathsUpExactly) {
  const AssetTable& table = fixture_table();
  for (const char* missing : {"/APP.JS", "app.js", "/app.js ", "/app", "", "/", "/data/books.json/"}) {
    EXPECT_EQ(table.find(missing), nullptr) << missing;
  }
  EXPECT_NE(table.find("/data/kjv/1.json"), nullptr);
}

TEST(AssetTable, ADamagedStreamCountsAsMissing) {
  const AssetDescriptor& real = generated::fixture_assets();
  std::vector<std::uint8_t> blob(real.blob, real.blob + real.blob_size);
  const AssetEntry* books = AssetTable(real).find("/data/books.json");
  ASSERT_NE(books, nullptr);
  std::fill_n(blob.begin() + static_cast<std::ptrdiff_t>(books->offset), books->stored_size, 0xFF);
  AssetDescriptor damaged = real;
  damaged.blob = blob.data();
  EXPECT_FALSE(AssetTable(damaged).get("/data/books.json").has_value());
  EXPECT_TRUE(AssetTable(damaged).get("/index.html").has_value());
  // The serving goes on to the start page.
  const AppAnswer answer = serve_app_request(AssetTable(damaged), kPolicy, "vellumwise://app/data/books.json");
  EXPECT_EQ(answer.body.view(), read_fixture(kFixtureDir / "root-a/index.html"));
}

TEST(AssetTable, CarriesTheGlobalScriptHashesThenThePageOwn) {
  const AssetTable& table = fixture_table();
  // The probe script's hash, as `openssl dgst -sha256 -binary | base64` gives it.
  const std::vector<std::string> global = table.script_hashes("/index.html");
  ASSERT_EQ(global.size(), 1u);
  EXPECT_EQ(global[0], "'sha256-MCJslQoFZscZ6Oe2ZYzeOxQSAhPvL+W1M/wSG9lWdlg='");

  const std::vector<std::string> inline_page = table.script_hashes("/inline.html");
  ASSERT_EQ(inline_page.size(), 3u) << "the external script must not be hashed";
  EXPECT_EQ(inline_page[0], global[0]);
  EXPECT_EQ(inline_page[1], "'sha256-UqLDfmCvJsc/HxyYTrEunHj/eJcqs6Dph5KZHCgcaWg='");
}

TEST(AppScheme, TurnsAddressesIntoTablePaths) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"vellumwise://app", "index.html"},
      {"vellumwise://app/", "index.html"},
      {"vellumwise://app/index.html?tab=1#top", "index.html"},
      {"vellumwise://app/index.html/", "index.html"},
      {"vellumwise://app/data%2Fbooks.json", "data/books.json"},
      {"vellumwise://app/a%20b", "a b"},
      {"vellumwise://app/%E2%9C%A7", "\xE2\x9C\xA7"},
      {"vellumwise://app/%FFx", "\xEF\xBF\xBDx"},
      {"vellumwise://app/100%", "100%"},
      {"vellumwise://app//twice", "/twice"},
  };
  for (const auto& [address, path] : cases) EXPECT_EQ(requested_path(address), path) << address;
}

struct ServeCase {
  std::string address;
  std::string served_file;  // under fixtures/
  std::string media_type;
  bool policy;
};

TEST(AppScheme, AnswersEachAddressWithItsFileTypeAndPolicy) {
  const std::vector<ServeCase> cases{
      {"vellumwise://app", "root-a/index.html", "text/html", true},
      {"vellumwise://app/", "root-a/index.html", "text/html", true},
      {"vellumwise://app/index.html?x=1#y", "root-a/index.html", "text/html", true},
      {"vellumwise://app/index.html/", "root-a/index.html", "text/html", true},
      {"vellumwise://app/data%2Fbooks.json", "root-a/data/books.json", "application/json", false},
      {"vellumwise://app/styles.css", "root-a/styles.css", "text/css", false},
      {"vellumwise://app/app.js", "root-a/app.js", "text/javascript", false},
      {"vellumwise://app/lib/extra.js", "root-b/lib/extra.js", "text/javascript", false},
      {"vellumwise://app/icon.jpeg", "root-a/icon.jpeg", "image/jpeg", false},
      {"vellumwise://app/shared.txt", "root-a/shared.txt", "text/plain", false},
      // The page script without its extension: the start page, typed by its bytes.
      {"vellumwise://app/app", "root-a/index.html", "text/html", true},
      // Keys are case-sensitive; the type follows the requested path.
      {"vellumwise://app/APP.JS", "root-a/index.html", "text/javascript", true},
      {"vellumwise://app/page", "root-a/page.html", "text/html", true},
      {"vellumwise://app/folder", "root-a/folder/index.html", "text/html", true},
      {"vellumwise://app/folder/", "root-a/folder/index.html", "text/html", true},
      {"vellumwise://app/data/kjv/99.json", "root-a/index.html", "application/json", true},
  };
  for (const ServeCase& c : cases) {
    const AppAnswer answer = serve_app_request(fixture_table(), kPolicy, c.address);
    EXPECT_EQ(answer.status, 200) << c.address;
    EXPECT_EQ(answer.body.view(), read_fixture(kFixtureDir / c.served_file)) << c.address;
    EXPECT_EQ(header(answer, "Content-Type"), c.media_type) << c.address;
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "vellumwise://app") << c.address;
    EXPECT_EQ(find_header(answer.headers, "Content-Security-Policy") != nullptr, c.policy) << c.address;
    EXPECT_EQ(answer.headers.size(), c.policy ? 3u : 2u) << c.address << ": no other header is added";
  }
}

TEST(AppScheme, AnswersNothingOfTheTableOutsideTheApplicationOrigin) {
  for (const std::string address : {"vellumwise://app", "vellumwise://app/", "vellumwise://app?x", "vellumwise://app#y",
                                    "vellumwise://app/data/books.json"}) {
    EXPECT_TRUE(is_application_address(address)) << address;
  }
  for (const std::string address :
       {"vellumwise://appdata/data/books.json", "vellumwise://elsewhere/", "vellumwise://app.other/index.html",
        "vellumwise://APP/index.html", "vellumwise://app:8080/index.html", "vellumwise://x@app/index.html",
        "vellumwise:app/index.html", "vellumwise:///index.html", "ipc://localhost/index.html", ""}) {
    EXPECT_FALSE(is_application_address(address)) << address;
    const AppAnswer answer = serve_app_request(fixture_table(), kPolicy, address);
    EXPECT_EQ(answer.status, 404) << address;
    EXPECT_EQ(answer.body.view(), "not an address of this application") << address;
    EXPECT_EQ(find_header(answer.headers, "Content-Security-Policy"), nullptr) << address;
  }
}

TEST(AppScheme, PagesCarryThePolicyWithTheScriptHashesLast) {
  const AppAnswer answer = serve_app_request(fixture_table(), kPolicy, "vellumwise://app/inline.html");
  const std::vector<std::string> hashes = fixture_table().script_hashes("/inline.html");
  EXPECT_EQ(header(answer, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' " + hashes[0] + " " + hashes[1] + " " + hashes[2] +
                "; object-src 'none'");
}

TEST(AppScheme, WithoutAStartPageAnUnknownPathIsA500) {
  // The table's own entries, without the start page.
  const AssetDescriptor& real = generated::fixture_assets();
  std::vector<AssetEntry> entries(real.entries.begin(), real.entries.end());
  for (AssetEntry& entry : entries) {
    if (entry.path == "/index.html") entry.path = "/renamed.html";
  }
  AssetDescriptor without_start = real;
  without_start.entries = entries;
  const AppAnswer answer = serve_app_request(AssetTable(without_start), kPolicy, "vellumwise://app/nothing/here?q");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body.view(), "asset not found: nothing/here");
  EXPECT_EQ(header(answer, "Content-Type"), "text/plain");
  EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "vellumwise://app");
}

TEST(MediaType, FollowsTheTextTableThenTheBytesThenTheExtension) {
  const std::string text = "just some words\n";
  const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00};
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
  const auto as_bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  const std::vector<std::tuple<std::string, std::span<const std::uint8_t>, std::string>> cases{
      {"a/b.CSS", as_bytes(text), "text/css"},
      {"x.less", as_bytes(text), "text/css"},
      {"x.sass", as_bytes(text), "text/css"},
      {"x.styl", as_bytes(text), "text/css"},
      {"x.csv", as_bytes(text), "text/csv"},
      {"x.html", as_bytes(text), "text/html"},
      {"x.mjs", as_bytes(text), "text/javascript"},
      {"x.json", as_bytes(text), "application/json"},
      {"x.jsonld", as_bytes(text), "application/ld+json"},
      {"x.svg", as_bytes(text), "image/svg+xml"},
      {"x.txt", std::span<const std::uint8_t>(png), "text/plain"},
      {"photo.dat", std::span<const std::uint8_t>(jpeg), "image/jpeg"},
      {"picture", std::span<const std::uint8_t>(png), "image/png"},
      {"x.bin", as_bytes(text), "application/octet-stream"},
      {"x.ico", as_bytes(text), "image/vnd.microsoft.icon"},
      {"x.mp4", as_bytes(text), "video/mp4"},
      {"x.rtf", as_bytes(text), "application/rtf"},
      {"x.unknown", as_bytes(text), "text/html"},
      {"README", as_bytes(text), "text/html"},
      {"empty.bin", {}, "application/octet-stream"},
  };
  for (const auto& [path, bytes, type] : cases) EXPECT_EQ(media_type_for(path, bytes), type) << path;
}

TEST(MediaType, ExtensionIsTheTextAfterTheLastDot) {
  EXPECT_EQ(path_extension("data/kjv/1.JSON"), "json");
  EXPECT_EQ(path_extension("app"), "app");
  EXPECT_EQ(path_extension("a.b/c"), "b/c");
  EXPECT_EQ(path_extension("trailing."), "");
}

TEST(ContentPolicy, TheConfiguredPolicyHasItsTenDirectivesInOrder) {
  EXPECT_EQ(configured_policy(),
            "default-src 'self'; script-src 'self'; "
            "style-src 'self' 'unsafe-inline' https://fonts.vellumwise.app; "
            "font-src 'self' https://fontfiles.vellumwise.app; img-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost https://account.vellumwise.app "
            "https://preview.account.vellumwise.app; "
            "media-src 'self' https://media.vellumwise.app https://media-mirror.vellumwise.app; "
            "object-src 'none'; base-uri 'self'; frame-src 'none'");
}

TEST(ContentPolicy, AddsHashesToScriptSrcOnly) {
  const std::vector<std::string> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(page_policy(" default-src  'self' ;script-src 'self' https://x.test;; img-src data: ", hashes),
            "default-src 'self'; script-src 'self' https://x.test 'sha256-AAA=' 'sha256-BBB='; img-src data:");
  EXPECT_EQ(page_policy("default-src 'self'", hashes), "default-src 'self'; script-src 'sha256-AAA=' 'sha256-BBB='");
  EXPECT_EQ(page_policy(configured_policy(), {}), configured_policy());
}

}  // namespace
}  // namespace vellumwise
