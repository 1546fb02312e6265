#include "payload/index.h"

#include <gtest/gtest.h>

#include "payload/payload.h"

namespace qor {
namespace {

TEST(ParseIndex, ObjectAndArrayFormsAgree) {
  Result<Index> object = parse_index(
      R"({"version":"1.2.0","files":[{"path":"qor.exe","size":10},{"path":"model/w.bin","size":8,"floatsFrom":4}],)"
      R"("product":"ru.verrin.overlay","extra":[1,{"x":null}]})");
  ASSERT_TRUE(object.ok()) << object.error().text;
  Result<Index> array = parse_index(R"(["1.2.0",[["qor.exe",10],["model/w.bin",8,4]],null,null,"ru.verrin.overlay"])");
  ASSERT_TRUE(array.ok()) << array.error().text;
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(object->files[1].floats_from, 4u);
  EXPECT_FALSE(object->web || object->lean);
}

TEST(ParseIndex, FullRecordsRoundTripThroughTheWriter) {
  Index index;
  index.version = "2.0.0-beta \"q\"";
  index.files = {{"qor.exe", 1, std::nullopt}, {"я/файл", 18446744073709551615u, 0}};
  index.web = Web{"https://a/latest.json", {"https://b/latest.json"}, 77};
  index.lean = Lean{{{"base/k.dat", 5, std::string(64, 'a')}}, Full{"https://a/QOR-Setup.exe", {}, "sig\ntext", 9}};
  index.product = "ru.verrin.overlay";
  std::string json = write_index(index);
  EXPECT_EQ(json.find(' '), json.find("beta") + 4);  // compact: the only blank is inside a value
  EXPECT_EQ(json.find("\"mirrors\":[]"), std::string::npos);
  Result<Index> back = parse_index(json);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, index);
  EXPECT_EQ(write_index(Index{"1", {}, {}, {}, {}}), R"({"version":"1","files":[]})");
}

TEST(ParseIndex, StrictFaults) {
  struct Case {
    const char* json;
    ErrorKind kind;
  } cases[] = {
      {R"({"version":"1","version":"2","files":[]})", ErrorKind::InvalidData},  // duplicate key
      {R"({"version":"1","files":[],"x":1,"x":2})", ErrorKind::InvalidData},    // duplicate unknown key
      {R"({"files":[]})", ErrorKind::InvalidData},                              // missing version
      {R"({"version":1,"files":[]})", ErrorKind::InvalidData},                  // wrong type
      {R"({"version":"1","files":[{"path":"a","size":-1}]})", ErrorKind::InvalidData},
      {R"({"version":"1","files":[{"path":"a","size":1.5}]})", ErrorKind::InvalidData},
      {R"({"version":"1","files":[{"path":"a","size":18446744073709551616}]})", ErrorKind::InvalidData},
      {R"({"version":"1","files":[{"path":"a","size":1e3}]})", ErrorKind::InvalidData},
      {R"({"version":"1","files":[["a",1,null,7]]})", ErrorKind::InvalidData},       // too many values
      {R"({"version":"1","files":[["a"]]})", ErrorKind::InvalidData},                // missing size
      {R"({"version":"1","files":[],"lean":{"kept":[]}})", ErrorKind::InvalidData},  // lean without full
      {R"({"version":"1","files":[]} x)", ErrorKind::InvalidData},                   // trailing bytes
      {R"({"version":"1","files":[]}{})", ErrorKind::InvalidData},
      {"{\"version\":\"\xFF\",\"files\":[]}", ErrorKind::InvalidData},  // invalid UTF-8
      {R"({"version":"1","files":[)", ErrorKind::UnexpectedEnd},
      {R"({"version":"1)", ErrorKind::UnexpectedEnd},
      {"", ErrorKind::UnexpectedEnd},
      {"42", ErrorKind::InvalidData},
  };
  for (const Case& c : cases) {
    Result<Index> r = parse_index(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().kind, c.kind) << c.json << " -> " << r.error().text;
    EXPECT_FALSE(r.error().text.empty());
  }
  EXPECT_TRUE(parse_index("  {\"version\":\"1\",\"files\":[],\"web\":null,\"lean\":null,\"product\":null} \n\t").ok());
  EXPECT_TRUE(parse_index(R"({"version":"1","files":[{"path":"a","size":18446744073709551615}]})").ok());
}

TEST(ParseIndex, DeepNestingIsAnErrorNotACrash) {
  std::string deep = R"({"version":"1","files":[],"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  Result<Index> r = parse_index(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
}

TEST(SafeRelativePath, Rules) {
  for (const char* unsafe : {"", "a/./b", "../x", "a//b", "/a", "a/", "C:x", "a\\b", ".", "..", "a/.."}) {
    EXPECT_FALSE(safe_relative_path(unsafe).has_value()) << unsafe;
  }
  EXPECT_FALSE(safe_relative_path(std::string("a\0b", 3)).has_value());
  auto p = safe_relative_path("a/b.c");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, std::filesystem::path("a") / "b.c");
  EXPECT_TRUE(safe_relative_path("...x/y").has_value());
}

TEST(CheckIndex, Messages) {
  Index i{"1", {{"a", 4, 4}}, {}, {}, {}};
  EXPECT_TRUE(check_index(i).ok());  // floats from the end: an empty float section
  i.files[0].floats_from = 5;
  EXPECT_EQ(check_index(i).error().text, "a: floats start past its end");
  i.files[0] = {"x\"\\\n\x01", 1, {}};
  EXPECT_EQ(check_index(i).error().text, "unsafe path in the index: \"x\\\"\\\\\\n\\u{1}\"");
  i.files[0] = {"Base/K", 1, {}};
  i.lean = Lean{{{"base/k", 1, ""}}, {}};
  EXPECT_TRUE(check_index(i).ok());  // letter case differs: not the same path text
  i.lean->kept[0].path = "Base/K";
  EXPECT_EQ(check_index(i).error().text, "Base/K both carried and kept");
  EXPECT_EQ(check_index(i).error().kind, ErrorKind::InvalidData);
}

TEST(InstalledIndex, AppendsKeptFiles) {
  Index i{"3", {{"qor.exe", 4, {}}}, Web{"u", {}, 1}, Lean{{{"k", 9, "h"}}, {}}, "ru.verrin.overlay"};
  Index out = installed_index(i);
  EXPECT_EQ(out.files, (std::vector<Entry>{{"qor.exe", 4, {}}, {"k", 9, {}}}));
  EXPECT_FALSE(out.web || out.lean);
  EXPECT_EQ(out.product, i.product);
  EXPECT_EQ(out.version, "3");
}

}  // namespace
}  // namespace qor
