/*
 * Compares the embedded page with the build's output folder, covering the list, order, types and
 * bytes of its files, then looks for the markup that the document must hold.
 */
#include "ui/page_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qor {
namespace {

std::vector<unsigned char> read_built(std::string_view path) {
  std::ifstream in(std::string(QOR_PAGE_BUILD) + "/" + std::string(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageAssets, EmbedsExactlyTheBuiltFilesWithTheirTypes) {
  struct Expected {
    std::string_view path, type;
  };
  const Expected expected[] = {
      {"setup.html", "text/html; charset=utf-8"},   {"setup.js", "text/javascript; charset=utf-8"},
      {"setup.css", "text/css; charset=utf-8"},     {"fonts/onest.woff2", "font/woff2"},
      {"fonts/jetbrains-mono.woff2", "font/woff2"},
  };
  const auto assets = page_assets();
  // Fatal, because the loop indexes expected by the position in assets. Order counts as well: a
  // new page file needs its row at the same place.
  ASSERT_EQ(assets.size(), std::size(expected));
  for (size_t i = 0; i < assets.size(); ++i) {
    SCOPED_TRACE(std::string(expected[i].path));
    EXPECT_EQ(assets[i].path, expected[i].path);
    EXPECT_EQ(assets[i].content_type, expected[i].type);
    const auto built = read_built(assets[i].path);
    // A file that cannot be opened reads as empty, so without this a missing build file would
    // match an empty asset.
    ASSERT_FALSE(built.empty());
    EXPECT_TRUE(std::equal(assets[i].bytes.begin(), assets[i].bytes.end(), built.begin(), built.end()));
  }
}

TEST(PageAssets, DocumentHasItsLanguageMountAndRelativeAssets) {
  const auto& page = page_assets()[0];
  const std::string html(page.bytes.begin(), page.bytes.end());
  EXPECT_NE(html.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Установка QOR</title>"), std::string::npos);
  EXPECT_NE(html.find("id=\"app\""), std::string::npos);
  // The token folder carries over only when the page names its files relatively.
  EXPECT_NE(html.find("src=\"setup.js\""), std::string::npos);
  EXPECT_NE(html.find("href=\"setup.css\""), std::string::npos);
  // Catches any attribute value that begins with a slash: src="/setup.js" would resolve from the
  // server's root, outside the token folder.
  EXPECT_EQ(html.find("=\"/"), std::string::npos);
}

}  // namespace
}  // namespace qor
