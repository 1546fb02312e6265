/*
 * These tests pin down how a payload index is read, written and checked, down to exact error
 * texts. JSON text goes through parse_index into an Index, write_index turns an Index back into
 * text, and check_index judges the paths of carried and kept files. The parsing tests also use
 * error kinds to tell malformed data from input that was cut short. The checking tests build Index
 * values directly, so no parsing stands between a path and its verdict. Each test makes its own
 * data and can run alone.
 */
#include "payload/index.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/debug_text.h"
#include "payload/install_names.h"
#include "payload/payload.h"

namespace qor {
namespace {

// In the array form a value's place stands for its key: version, files, web, lean, product.
// Entries follow the same idea with path, size and floatsFrom.
TEST(ParseIndex, ObjectAndArrayFormsAgree) {
  // The unknown key "extra" holds a nested array and object, which must be skipped whole without
  // disturbing the known keys.
  Result<Index> object = parse_index(
      R"({"version":"1.2.0","files":[{"path":"qor.exe","size":10},{"path":"model/w.bin","size":8,"floatsFrom":4}],)"
      R"("product":"ru.verrin.overlay","extra":[1,{"x":null}]})");
  ASSERT_TRUE(object.ok()) << object.error().text;
  // The two nulls hold the places of web and lean. Without them the product would be read as web.
  Result<Index> array = parse_index(R"(["1.2.0",[["qor.exe",10],["model/w.bin",8,4]],null,null,"ru.verrin.overlay"])");
  ASSERT_TRUE(array.ok()) << array.error().text;
  EXPECT_EQ(*object, *array);
  // Equality would also hold if both forms lost the optional value, so it is checked by itself.
  EXPECT_EQ(object->files[1].floats_from, 4u);
  // A key left out (object form) and a null (array form) both leave the optional empty.
  EXPECT_FALSE(object->web || object->lean);
}

TEST(ParseIndex, FullRecordsRoundTripThroughTheWriter) {
  Index index;
  // The quotes inside the version force the writer to escape them and the reader to undo it.
  index.version = "2.0.0-beta \"q\"";
  // 18446744073709551615 is 2^64 - 1, the largest size a uint64_t holds; a detour through double
  // would round it. A floats_from of 0 is a present value and must be written, unlike nullopt,
  // which leaves the key out.
  index.files = {{"qor.exe", 1, std::nullopt}, {"я/файл", 18446744073709551615u, 0}};
  index.web = Web{"https://a/latest.json", {"https://b/latest.json"}, 77};
  // The signature holds a real line break, which has to leave the writer as the two characters \n,
  // since JSON forbids raw control characters in strings.
  index.lean = Lean{{{"base/k.dat", 5, "ab"}}, Full{"https://a/QOR-Setup.exe", {"https://c/Q.exe"}, "sig\ntext", 9}};
  index.product = "ru.verrin.overlay";
  std::string json = write_index(index);
  // Compact, every key in declared order.
  EXPECT_EQ(json, R"({"version":"2.0.0-beta \"q\"","files":[{"path":"qor.exe","size":1},)"
                  R"({"path":"я/файл","size":18446744073709551615,"floatsFrom":0}],)"
                  R"("web":{"latest":"https://a/latest.json","mirrors":["https://b/latest.json"],"size":77},)"
                  R"("lean":{"kept":[{"path":"base/k.dat","size":5,"sha256":"ab"}],)"
                  R"("full":{"url":"https://a/QOR-Setup.exe","mirrors":["https://c/Q.exe"],"signature":"sig\ntext",)"
                  R"("size":9}},"product":"ru.verrin.overlay"})");
  Result<Index> back = parse_index(json);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, index);
  // Both mirror lists are emptied, because the search below would still find the word if either
  // record wrote its key.
  index.web->mirrors.clear();
  index.lean->full.mirrors.clear();
  EXPECT_EQ(write_index(index).find("mirrors"), std::string::npos);  // empty lists are left out
  // The required keys are written even when the list is empty, while the absent web, lean and
  // product leave no key behind.
  EXPECT_EQ(write_index(Index{"1", {}, {}, {}, {}}), R"({"version":"1","files":[]})");
}

// UnexpectedEnd is for input that stops where more bytes could still have continued it;
// InvalidData is for input that is already wrong. Among the sizes, -1 is read as a signed value,
// while 1.5, 1e3 and 18446744073709551616 (2^64, one too many) arrive as floats, so none of them
// passes as an unsigned integer.
TEST(ParseIndex, StrictFaults) {
  struct Case {
    // A std::string and not a char pointer, so that the rows with an embedded NUL keep that byte
    // and what follows it.
    std::string json;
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
      {std::string(R"({"version":"1","files":[]})") + '\0' + "junk", ErrorKind::InvalidData},  // NUL ends nothing
      {std::string(R"({"version":"1","files":[]})") + '\0', ErrorKind::InvalidData},
      {R"({"version":"1","files":[],"web":nx)", ErrorKind::InvalidData},  // bad last byte: not a cut
      {"{\"version\":\"\xFF\",\"files\":[]}", ErrorKind::InvalidData},    // invalid UTF-8
      {R"({"version":"1","files":[)", ErrorKind::UnexpectedEnd},
      {R"({"version":"1)", ErrorKind::UnexpectedEnd},
      // Cut inside a token: a number, a literal, an escape, a surrogate pair, a UTF-8 sequence.
      {R"({"version":"1","files":[{"path":"a","size":1.)", ErrorKind::UnexpectedEnd},
      {R"({"version":"1","files":[{"path":"a","size":1e)", ErrorKind::UnexpectedEnd},
      {R"({"version":"1","files":[{"path":"a","size":-)", ErrorKind::UnexpectedEnd},
      {R"({"version":"1","files":[],"web":nu)", ErrorKind::UnexpectedEnd},
      {R"({"version":"1\u00)", ErrorKind::UnexpectedEnd},
      {R"({"version":"1\)", ErrorKind::UnexpectedEnd},
      {R"({"version":"\uD83D)", ErrorKind::UnexpectedEnd},
      {"{\"version\":\"\xD0", ErrorKind::UnexpectedEnd},
      {"{\"version\":\"\xF0\x9F\x98", ErrorKind::UnexpectedEnd},
      {"", ErrorKind::UnexpectedEnd},
      {"42", ErrorKind::InvalidData},
  };
  for (const Case& c : cases) {
    Result<Index> r = parse_index(c.json);
    // This must be an assertion that stops the test, because the next lines read the error, which
    // a successful result does not have.
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().kind, c.kind) << c.json << " -> " << r.error().text;
    EXPECT_FALSE(r.error().text.empty());
  }
  // Whitespace on both sides of the document is fine, and null counts as absent for the three
  // optional keys.
  EXPECT_TRUE(parse_index("  {\"version\":\"1\",\"files\":[],\"web\":null,\"lean\":null,\"product\":null} \n\t").ok());
  // The largest accepted size, exactly one below the refused 2^64 above.
  EXPECT_TRUE(parse_index(R"({"version":"1","files":[{"path":"a","size":18446744073709551615}]})").ok());
}

TEST(ParseIndex, EveryRequiredKeyIsRequired) {
  // One document with every record (each size distinct); each row leaves out one required key.
  const std::string document = R"({"version":"1","files":[{"path":"a","size":1}],)"
                               R"("web":{"latest":"https://a/l.json","size":3},)"
                               R"("lean":{"kept":[{"path":"k","size":2,"sha256":"ab"}],)"
                               R"("full":{"url":"https://a/f.exe","signature":"s","size":4}}})";
  // The whole document has to parse first; otherwise a row could fail for some reason other than
  // its dropped key.
  ASSERT_TRUE(parse_index(document).ok());
  struct Case {
    // The exact text to cut, with the comma before or after it, so that the rest stays well-formed
    // JSON and the missing key is the sole fault.
    const char* drop;
    const char* text;
  } cases[] = {
      {R"("version":"1",)", R"(Index lacks "version")"},
      {R"("files":[{"path":"a","size":1}],)", R"(Index lacks "files")"},
      {R"("path":"a",)", R"(Entry lacks "path")"},
      {R"(,"size":1)", R"(Entry lacks "size")"},
      {R"("latest":"https://a/l.json",)", R"(Web lacks "latest")"},
      {R"(,"size":3)", R"(Web lacks "size")"},
      {R"("kept":[{"path":"k","size":2,"sha256":"ab"}],)", R"(Lean lacks "kept")"},
      {R"("path":"k",)", R"(Kept lacks "path")"},
      {R"("size":2,)", R"(Kept lacks "size")"},
      {R"(,"sha256":"ab")", R"(Kept lacks "sha256")"},
      {R"(,"full":{"url":"https://a/f.exe","signature":"s","size":4})", R"(Lean lacks "full")"},
      {R"("url":"https://a/f.exe",)", R"(Full lacks "url")"},
      {R"("signature":"s",)", R"(Full lacks "signature")"},
      {R"(,"size":4)", R"(Full lacks "size")"},
  };
  for (const Case& c : cases) {
    std::string json = document;
    size_t at = json.find(c.drop);
    // A row whose text no longer occurs in the document stops here; erase would throw when given
    // npos as its position.
    ASSERT_NE(at, std::string::npos) << c.drop;
    // erase changes json in place and returns it, so the failure messages below show the text that
    // was really parsed.
    Result<Index> r = parse_index(json.erase(at, std::strlen(c.drop)));
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_EQ(r.error().text, c.text) << json;
  }
}

// The duplicate check must see every key of a large object; its cost is measured by
// bench/index_bench, not here.
TEST(ParseIndex, DuplicateKeysAmongManyAreFound) {
  // Builds n distinct keys, k0 to k(n-1), and then one more of the caller's choice. They sit under
  // the unknown key "extra", so the duplicate check must also cover values that the index reader
  // skips.
  auto object = [](size_t n, const std::string& last) {
    std::string json = R"({"version":"1","files":[],"extra":{)";
    for (size_t i = 0; i < n; ++i) json += "\"k" + std::to_string(i) + "\":0,";
    return json + "\"" + last + "\":1}}";
  };
  EXPECT_TRUE(parse_index(object(80000, "last")).ok());
  // The repeated k0 is the first key and comes back after all 80000 others, so comparing
  // neighbours in document order would miss it.
  Result<Index> twice = parse_index(object(80000, "k0"));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().text, "duplicate key \"k0\"");
  // Duplicates inside a list item count too, even with another key between them and different
  // values.
  EXPECT_FALSE(parse_index(R"({"version":"1","files":[{"path":"a","size":1,"path":"b"}]})").ok());
}

TEST(ParseIndex, DeepNestingIsAnErrorNotACrash) {
  // The brackets balance, so the text is well-formed and depth alone can be the reason to refuse
  // it. The tree builder gives up at kMaxDepth open containers, before the stack can grow to
  // 200000.
  std::string deep = R"({"version":"1","files":[],"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  Result<Index> r = parse_index(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
}

TEST(SafeRelativePath, Rules) {
  // Covers empty text, empty parts ("a//b", "/a", "a/"), the parts "." and ".." in any position, a
  // drive prefix, and the backslash, which Windows takes as a separator.
  for (const char* unsafe : {"", "a/./b", "../x", "a//b", "/a", "a/", "C:x", "a\\b", ".", "..", "a/.."}) {
    EXPECT_FALSE(safe_relative_path(unsafe).has_value()) << unsafe;
  }
  // The explicit length of 3 keeps the NUL and the "b"; without it the string would end at "a",
  // which is a fine path.
  EXPECT_FALSE(safe_relative_path(std::string("a\0b", 3)).has_value());
  auto p = safe_relative_path("a/b.c");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, std::filesystem::path("a") / "b.c");
  // A part that merely begins with dots is an ordinary name, so the rule must compare whole parts
  // and not prefixes.
  EXPECT_TRUE(safe_relative_path("...x/y").has_value());
}

TEST(CheckIndex, Messages) {
  // One Index is changed step by step below, so the order of the statements matters: each
  // expectation sees the changes made before it.
  Index i{"1", {{"a", 4, 4}}, {}, {}, {}};
  EXPECT_TRUE(check_index(i).ok());  // floats from the end: an empty float section
  // 5 lies beyond the size of 4, whereas the start of 4 just accepted equals it.
  i.files[0].floats_from = 5;
  EXPECT_EQ(check_index(i).error().text, "a: floats start past its end");
  // A quote, a backslash, a line break and the control character 1 must all come out escaped, so
  // that a hostile path cannot garble the message.
  i.files[0] = {"x\"\\\n\x01", 1, {}};
  EXPECT_EQ(check_index(i).error().text, "unsafe path in the index: \"x\\\"\\\\\\n\\u{1}\"");
  i.files = {{"other", 1, {}}, {"Base/K", 1, {}}};
  i.lean = Lean{{{"base/k", 1, ""}}, {}};
  // Letter case differs: on Windows still the one file, both carried and kept.
  EXPECT_EQ(check_index(i).error().text, "\"Base/K\" and \"base/k\" are one file on Windows");
  // With identical spelling the message changes: carried and kept at once has its own text, which
  // wins over the one about Windows names.
  i.lean->kept[0].path = "Base/K";
  EXPECT_EQ(check_index(i).error().text, "Base/K both carried and kept");
  i.lean->kept[0].path = "../k";  // a kept path reaches the uninstaller's index too
  EXPECT_EQ(check_index(i).error().text, "unsafe path in the index: \"../k\"");
  EXPECT_EQ(check_index(i).error().kind, ErrorKind::InvalidData);
}

TEST(CheckIndex, TheInstallsOwnNamesAreUnsafe) {
  // The uninstaller that the swap would replace, the staging folders that the clean-up deletes,
  // and the journal, folder list and commit marker that share the staging folder with the staged
  // files (and their temporary siblings), in any letter case and with the final dots and blanks
  // that Windows drops.
  for (const char* reserved :
       {"uninstall.exe", "UNINSTALL.EXE", "Uninstall.exe. ", "uninstall.exe/x", "~setup-new", "~setup-new/qor.exe",
        "~SETUP-OLD/a/b", "~Setup-New. /x", "~setup-old./y", ".qor-transaction.json", ".QOR-Folders.json",
        ".qor-folders.tmp", ".qor-committed", ".Qor-Committed./x", ".qor-committed.tmp", ".qor-transaction.tmp",
        ".qor-folders.json/a"}) {
    // Adds the path at hand to any failure in this pass, since the expectations themselves do not
    // all show it.
    SCOPED_TRACE(reserved);
    EXPECT_TRUE(reserved_in_install_folder(reserved));
    // The reserved name comes second, after a good one, so a check that looked at the first entry
    // alone would fail here. The kept list below is arranged the same way.
    Index carried{"1", {{"qor.exe", 1, {}}, {reserved, 1, {}}}, {}, {}, {}};
    EXPECT_EQ(check_index(carried).error().text, "unsafe path in the index: " + debug_quoted(reserved));
    Index kept{"1", {{"qor.exe", 1, {}}}, {}, Lean{{{"base/k", 1, ""}, {reserved, 1, ""}}, {}}, {}};
    EXPECT_EQ(check_index(kept).error().text, "unsafe path in the index: " + debug_quoted(reserved));
  }
  // The first part alone is compared, and as a whole name: "bin/uninstall.exe" has the name too
  // deep, and "~setup-newer/x" only starts like a reserved one.
  for (const char* allowed :
       {"bin/uninstall.exe", "uninstall.exe.bak", "uninstall", "a/~setup-new/x", "~setup-newer/x", "~setup-new.txt",
        "setup-old/x", "docs/.qor-committed", ".qor-committed2", ".qor-transaction.json.bak", "qor-folders.json"}) {
    SCOPED_TRACE(allowed);
    EXPECT_FALSE(reserved_in_install_folder(allowed));
    // Going through the full check shows that no other rule refuses these names either.
    EXPECT_TRUE(check_index(Index{"1", {{allowed, 1, {}}}, {}, {}, {}}).ok());
  }
}

TEST(CheckIndex, PathsWindowsCannotHoldAsWritten) {
  // The second text names the offending part and not the whole path: "docs/dot.txt." is reported
  // as "dot.txt.", and "docs. /a" as "docs. ". A device name is refused with an extension or as a
  // folder as well.
  const std::pair<const char*, const char*> refused[] = {
      {"docs/dot.txt.", "dot.txt.: Windows drops a final dot or blank"},
      {"docs. /a", "docs. : Windows drops a final dot or blank"},
      {"CON", "CON: the name is a Windows device name"},
      {"logs/aux.txt", "aux.txt: the name is a Windows device name"},
      {"COM1/x", "COM1: the name is a Windows device name"},
      {"what?.txt", "what?.txt: its name holds a character Windows refuses"},
      {"a*b", "a*b: its name holds a character Windows refuses"},
  };
  for (const auto& [path, problem] : refused) {
    Index carried{"1", {{"qor.exe", 1, {}}, {path, 1, {}}}, {}, {}, {}};
    EXPECT_EQ(check_index(carried).error().text,
              "unsafe path in the index: " + debug_quoted(path) + " (" + problem + ")");
    Index kept{"1", {{"qor.exe", 1, {}}}, {}, Lean{{{path, 1, ""}}, {}}, {}};
    EXPECT_EQ(check_index(kept).error().text, "unsafe path in the index: " + debug_quoted(path) + " (" + problem + ")");
  }
  // A stream's colon was unsafe before any Windows rule.
  EXPECT_EQ(check_index(Index{"1", {{"a:stream", 1, {}}}, {}, {}, {}}).error().text,
            "unsafe path in the index: \"a:stream\"");
}

TEST(CheckIndex, PathsMustNameDistinctEntriesOnWindows) {
  struct Case {
    // Carried paths become files of the index and kept paths go into its lean record; both share
    // one namespace in the install folder.
    std::vector<std::string> carried, kept;
    std::string error;  // empty: accepted
  };
  // For two spellings of one file the message names the earlier path first. For a file in a
  // folder's place it names the file first in either order, as the two "plugins" rows show,
  // because all files are gathered before any folder is looked up. Short names are compared with
  // folders too, so "docs/PROGRA~1" is set against "docs/Program Files", without the "/x".
  const Case cases[] = {
      {{"a.txt", "a.txt"}, {}, "\"a.txt\" and \"a.txt\" are one file on Windows"},
      {{"a.txt", "A.TXT"}, {}, "\"a.txt\" and \"A.TXT\" are one file on Windows"},
      {{"Модели/σ.bin", "модели/Σ.BIN"}, {}, "\"Модели/σ.bin\" and \"модели/Σ.BIN\" are one file on Windows"},
      {{"x/ǆ", "X/Ǆ"}, {}, "\"x/ǆ\" and \"X/Ǆ\" are one file on Windows"},
      {{"qor.exe"}, {"QOR.exe"}, "\"qor.exe\" and \"QOR.exe\" are one file on Windows"},
      {{"plugins", "Plugins/a.dll"}, {}, "\"plugins\" is a file where \"Plugins/a.dll\" needs a folder"},
      {{"Plugins/a.dll", "plugins"}, {}, "\"plugins\" is a file where \"Plugins/a.dll\" needs a folder"},
      {{"a/b/c"}, {"A/B"}, "\"A/B\" is a file where \"a/b/c\" needs a folder"},
      {{"docs/longfilename.txt", "docs/LONGFI~1.TXT"},
       {},
       "\"docs/LONGFI~1.TXT\" may open \"docs/longfilename.txt\" on Windows (it is shaped like that name's short 8.3 "
       "alias)"},
      {{"docs/PROGRA~1", "docs/Program Files/x"},
       {},
       "\"docs/PROGRA~1\" may open \"docs/Program Files\" on Windows (it is shaped like that name's short 8.3 alias)"},
      // Distinct on Windows: names that only a locale or full case mapping would fold, an alias
      // beside a long name of another folder or another extension, folders shared by files.
      {{"ı.txt", "i.txt", "ς", "σ", "µ", "μ", "ß", "ss"}, {}, ""},
      {{"a/longfilename.txt", "b/LONGFI~1.TXT", "a/LONGFI~1.DOC"}, {}, ""},
      {{"models/a.bin", "Models/b.bin", "MODELS/sub/c.bin"}, {"models/k"}, ""},
  };
  for (const Case& c : cases) {
    Index index{"1", {}, {}, {}, {}};
    for (const std::string& p : c.carried) index.files.push_back({p, 1, {}});
    // The lean record is made only for rows with kept paths, so the other rows also cover an index
    // that has none.
    if (!c.kept.empty()) {
      index.lean = Lean{{}, {}};
      for (const std::string& p : c.kept) index.lean->kept.push_back({p, 1, ""});
    }
    Status s = check_index(index);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().text;
    } else {
      // Stops the test if the paths were accepted, as there would be no error to read below.
      ASSERT_FALSE(s.ok()) << c.error;
      EXPECT_EQ(s.error().text, c.error);
      EXPECT_EQ(s.error().kind, ErrorKind::InvalidData);
    }
  }
}

TEST(InstalledIndex, AppendsKeptFiles) {
  Index i{"3", {{"qor.exe", 4, {}}}, Web{"u", {}, 1}, Lean{{{"k", 9, "h"}}, {}}, "ru.verrin.overlay"};
  Index out = installed_index(i);
  // Kept files follow the carried ones and become plain entries: path and size 9 stay, the hash
  // "h" is dropped, and no float section is claimed.
  EXPECT_EQ(out.files, (std::vector<Entry>{{"qor.exe", 4, {}}, {"k", 9, {}}}));
  // Download details do not belong to an installed copy, so web and lean are both gone although
  // the input had them.
  EXPECT_FALSE(out.web || out.lean);
  EXPECT_EQ(out.product, i.product);
  EXPECT_EQ(out.version, "3");
}

}  // namespace
}  // namespace qor
