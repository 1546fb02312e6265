/*
 * Turns the payload's index from JSON into records and back. Reading first parses the text into a
 * tree, then walks it from the index down, one reader per record; each fetches its fields by a key
 * list, and the first error ends the whole walk. Writing builds the text by hand, so the key order
 * is fixed by the order of the appends.
 */
#include <array>
#include <nlohmann/json.hpp>

#include "payload/index.h"
#include "payload/json_record.h"

namespace qor {
namespace {

using json::absent;
using json::ArrayForm;
using json::read_list;
using json::read_string;
using json::read_strings;
using json::read_u64;
using json::Value;

// Every record of the index may also be written as an array of its values.
template <size_t N>
Result<std::array<const Value*, N>> index_record(const Value& v, const char* record,
                                                 const std::array<const char*, N>& keys) {
  // The order of keys matters twice: it gives the positions in the array form and the indexes the
  // readers use on the result. With path, size, floatsFrom, the array ["a.bin",10,4] means a size
  // of 10 and floats from 4. A key put in the middle shifts both.
  return json::record_fields<N>(v, record, keys, ArrayForm::Accepted);
}

// Returns from the calling reader on the first error. The do-while makes it a single statement, so
// it can follow an if without braces.
#define QOR_TRY(expr)                       \
  do {                                      \
    if (Status s_ = (expr); !s_) return s_; \
  } while (0)

Status read_entry(const Value& v, Entry& e) {
  auto f = index_record<3>(v, "Entry", {"path", "size", "floatsFrom"});
  if (!f) return std::move(f).error();
  QOR_TRY(read_string((*f)[0], "Entry", "path", e.path));
  QOR_TRY(read_u64((*f)[1], "Entry", "size", e.size));
  // Read into a local first, so that floats_from stays empty when the key is absent; an offset of
  // 0 is a value of its own.
  if (!absent((*f)[2])) {
    uint64_t floats = 0;
    QOR_TRY(read_u64((*f)[2], "Entry", "floatsFrom", floats));
    e.floats_from = floats;
  }
  return success();
}

Status read_web(const Value& v, Web& w) {
  auto f = index_record<3>(v, "Web", {"latest", "mirrors", "size"});
  if (!f) return std::move(f).error();
  QOR_TRY(read_string((*f)[0], "Web", "latest", w.latest));
  // Without the key the list stays empty, which is also the case write_mirrors leaves out.
  if (!absent((*f)[1])) QOR_TRY(read_strings((*f)[1], "Web", "mirrors", w.mirrors));
  QOR_TRY(read_u64((*f)[2], "Web", "size", w.size));
  return success();
}

Status read_kept(const Value& v, Kept& k) {
  auto f = index_record<3>(v, "Kept", {"path", "size", "sha256"});
  if (!f) return std::move(f).error();
  QOR_TRY(read_string((*f)[0], "Kept", "path", k.path));
  QOR_TRY(read_u64((*f)[1], "Kept", "size", k.size));
  QOR_TRY(read_string((*f)[2], "Kept", "sha256", k.sha256));
  return success();
}

// Takes a pointer, unlike the other record readers, so that a missing "full" is reported here,
// before the dereference.
Status read_full(const Value* v, Full& full) {
  if (v == nullptr) return json::missing("Lean", "full");
  auto f = index_record<4>(*v, "Full", {"url", "mirrors", "signature", "size"});
  if (!f) return std::move(f).error();
  QOR_TRY(read_string((*f)[0], "Full", "url", full.url));
  if (!absent((*f)[1])) QOR_TRY(read_strings((*f)[1], "Full", "mirrors", full.mirrors));
  QOR_TRY(read_string((*f)[2], "Full", "signature", full.signature));
  QOR_TRY(read_u64((*f)[3], "Full", "size", full.size));
  return success();
}

Status read_patched(const Value& v, Patched& p) {
  auto f = index_record<3>(v, "Patched", {"path", "base", "patch"});
  if (!f) return std::move(f).error();
  QOR_TRY(read_string((*f)[0], "Patched", "path", p.path));
  // read_kept takes a reference, so a missing base has to be caught before the pointer is
  // followed.
  if (absent((*f)[1])) return json::missing("Patched", "base");
  QOR_TRY(read_kept(*(*f)[1], p.base));
  QOR_TRY(read_u64((*f)[2], "Patched", "patch", p.patch));
  return success();
}

Status read_lean(const Value& v, Lean& lean) {
  auto f = index_record<3>(v, "Lean", {"kept", "full", "patched"});
  if (!f) return std::move(f).error();
  QOR_TRY(read_list((*f)[0], "Lean", "kept", true, lean.kept, read_kept));
  QOR_TRY(read_full((*f)[1], lean.full));
  // emplace() runs before read_list fills the list, so the optional is set by the key being there,
  // not by the number of patches.
  if (!absent((*f)[2])) QOR_TRY(read_list((*f)[2], "Lean", "patched", true, lean.patched.emplace(), read_patched));
  return success();
}

// The optional records are created only once their key is found, so an absent "web", "lean" or
// "product" leaves its optional empty.
Status read_index(const Value& v, Index& index) {
  auto f = index_record<5>(v, "Index", {"version", "files", "web", "lean", "product"});
  if (!f) return std::move(f).error();
  QOR_TRY(read_string((*f)[0], "Index", "version", index.version));
  QOR_TRY(read_list((*f)[1], "Index", "files", true, index.files, read_entry));
  if (!absent((*f)[2])) QOR_TRY(read_web(*(*f)[2], index.web.emplace()));
  if (!absent((*f)[3])) QOR_TRY(read_lean(*(*f)[3], index.lean.emplace()));
  if (!absent((*f)[4])) QOR_TRY(read_string((*f)[4], "Index", "product", index.product.emplace()));
  return success();
}

#undef QOR_TRY

// Writing: nlohmann escapes the strings; the structure and key order are ours.
std::string str(const std::string& s) { return nlohmann::json(s).dump(); }

std::string kept_json(const Kept& k) {
  return "{\"path\":" + str(k.path) + ",\"size\":" + std::to_string(k.size) + ",\"sha256\":" + str(k.sha256) + "}";
}

// Starts with a comma, so a member must already stand before it in the object; both callers have
// just written one.
void write_mirrors(std::string& out, const std::vector<std::string>& mirrors) {
  if (mirrors.empty()) return;
  out += ",\"mirrors\":[";
  for (size_t i = 0; i < mirrors.size(); ++i) out += (i ? "," : "") + str(mirrors[i]);
  out += "]";
}

}  // namespace

// The index is filled step by step but handed out only when all of it was read; after an error the
// partly filled one is dropped.
Result<Index> parse_index(std::string_view document) {
  Result<Value> tree = json::parse(document);
  if (!tree) return std::move(tree).error();
  Index index;
  if (Status s = read_index(*tree, index); !s) return std::move(s).error();
  return index;
}

// Strings must be valid UTF-8, since nlohmann's dump throws on anything else. Version 1 with one
// file a of 3 bytes gives {"version":"1","files":[{"path":"a","size":3}]}.
std::string write_index(const Index& index) {
  std::string out = "{\"version\":" + str(index.version) + ",\"files\":[";
  for (size_t i = 0; i < index.files.size(); ++i) {
    const Entry& e = index.files[i];
    // The std::string is needed because two character literals cannot be joined with +.
    out += (i ? ",{" : "{") + std::string("\"path\":") + str(e.path) + ",\"size\":" + std::to_string(e.size);
    if (e.floats_from) out += ",\"floatsFrom\":" + std::to_string(*e.floats_from);
    out += "}";
  }
  out += "]";
  if (index.web) {
    out += ",\"web\":{\"latest\":" + str(index.web->latest);
    write_mirrors(out, index.web->mirrors);
    out += ",\"size\":" + std::to_string(index.web->size) + "}";
  }
  if (index.lean) {
    out += ",\"lean\":{\"kept\":[";
    for (size_t i = 0; i < index.lean->kept.size(); ++i) {
      out += (i ? "," : "") + kept_json(index.lean->kept[i]);
    }
    const Full& f = index.lean->full;
    out += "],\"full\":{\"url\":" + str(f.url);
    write_mirrors(out, f.mirrors);
    out += ",\"signature\":" + str(f.signature) + ",\"size\":" + std::to_string(f.size) + "}";
    // Tests the optional, not the length: a present but empty list is written as [], which keeps
    // it apart from an update without the key.
    if (index.lean->patched) {
      out += ",\"patched\":[";
      for (size_t i = 0; i < index.lean->patched->size(); ++i) {
        const Patched& p = (*index.lean->patched)[i];
        out += (i ? ",{" : "{") + std::string("\"path\":") + str(p.path) + ",\"base\":" + kept_json(p.base) +
               ",\"patch\":" + std::to_string(p.patch) + "}";
      }
      out += "]";
    }
    out += "}";
  }
  if (index.product) out += ",\"product\":" + str(*index.product);
  return out + "}";
}

}  // namespace qor
