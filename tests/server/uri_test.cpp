/*
 * Checks the conversion between file URIs and local paths in both directions, and the test that
 * tells a URI from a plain path.
 */
#include "server/uri.hpp"

#include <gtest/gtest.h>

namespace vesk::server {
namespace {

#ifndef _WIN32
TEST(Uri, FileUrisToPaths) {
    EXPECT_EQ(uri_to_path("file:///home/u/addon/a.py"), std::filesystem::path("/home/u/addon/a.py"));
    EXPECT_EQ(uri_to_path("file://localhost/tmp/x.xml"), std::filesystem::path("/tmp/x.xml"));
    // `%C3%A9` is two escaped bytes that together form one UTF-8 character, so decoding has to
    // work on bytes.
    EXPECT_EQ(uri_to_path("file:///tmp/with%20space/caf%C3%A9.py"),
              std::filesystem::path(std::u8string(u8"/tmp/with space/café.py")));
    EXPECT_EQ(uri_to_path("FILE:///tmp/a.py"), std::filesystem::path("/tmp/a.py"));
    EXPECT_EQ(uri_to_path("file:///tmp/a.py?query#frag"), std::filesystem::path("/tmp/a.py"));
}
#endif

TEST(Uri, UrisWithoutALocalPath) {
    for (const char* uri : {"untitled:Untitled-1", "https://example.com/a.py", "file://server/share/a.py",
                            "file:relative/a.py", "file:///tmp/bad%zz.py", "file:///tmp/cut%2", "file:///tmp/nul%00",
                            "not a uri", ""})
        EXPECT_FALSE(uri_to_path(uri)) << uri;
}

TEST(Uri, PathsRoundTrip) {
#ifdef _WIN32
    std::filesystem::path path = L"C:\\addons\\caf\u00e9 x\\a#1.py";
#else
    // An unescaped `#` would start a fragment and cut the path to `/addons/café x/a`, and a bare
    // `%` would read as a broken escape.
    std::filesystem::path path = std::u8string(u8"/addons/café x/a#1%.py");
#endif
    auto uri = path_to_uri(path);
    EXPECT_TRUE(uri.starts_with("file:///")) << uri;
    EXPECT_EQ(uri.find(' '), std::string::npos);
    EXPECT_EQ(uri_to_path(uri), path);
}

TEST(Uri, Schemes) {
    EXPECT_TRUE(is_uri("file:///a"));
    EXPECT_TRUE(is_uri("untitled:Untitled-1"));
    EXPECT_TRUE(is_uri("vscode-notebook-cell:/x"));
    EXPECT_FALSE(is_uri("/tmp/a.py"));
    EXPECT_FALSE(is_uri(":x"));
    // A scheme has to begin with a letter, so a colon further on is not enough.
    EXPECT_FALSE(is_uri("1abc:x"));
}

}  // namespace
}  // namespace vesk::server
