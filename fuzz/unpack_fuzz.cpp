// Unpacking over hostile payloads: a corrupt, cut or overlong frame, an index that lies about
// the sizes, patches that are damaged, run long or name other bases. Input: byte 0 picks the
// trailer's magic (bit 0: lean, bit 1: with patches), bytes 1-2 give the index length, then the
// index and the data region. Patches apply against a fixed installed copy (installed_copy();
// fuzz/make_patch_seed.py writes the same files to make the seeds). Whatever comes, unpacking
// must not crash, must write nowhere but its target folder, must leave the installed copy as it
// was, and must fail with an error of one of its own kinds.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "payload/payload.h"
#include "payload/unpack.h"

namespace {

namespace fs = std::filesystem;

// The unpacked bytes are written to disk: keep each run small.
constexpr uint64_t kMaxUnpacked = 8u << 20;

const fs::path& sandbox() {
  static const fs::path dir = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("qor-unpack-fuzz-" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The installed copy that patches apply to: the same bytes as make_patch_seed.py's.
std::string base_program() {
  std::string bytes(20000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + i / 7) & 255);
  return bytes;
}

std::string base_text() {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "text base\n";
  return text;
}

const fs::path& installed_copy() {
  static const fs::path dir = [] {
    fs::path d = sandbox() / "installed";
    fs::create_directories(d / "lib");
    std::ofstream(d / "qor.exe", std::ios::binary) << base_program();
    std::ofstream(d / "lib" / "a.txt", std::ios::binary) << base_text();
    return d;
  }();
  return dir;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "unpack_fuzz: %s\n", why.c_str());
  std::abort();
}

void write_installer(const fs::path& file, const uint8_t* data, size_t size) {
  bool lean = (data[0] & 1) != 0;
  bool patched = (data[0] & 2) != 0;
  size_t index_length = std::min<size_t>(size - 3, static_cast<size_t>(data[1] | (data[2] << 8)));
  std::string image = "MZ";
  std::string index(reinterpret_cast<const char*>(data + 3), index_length);
  std::string region(reinterpret_cast<const char*>(data + 3 + index_length), size - 3 - index_length);
  auto trailer = qor::encode_trailer(qor::Trailer{image.size(), index.size(), region.size(), lean || patched, patched});
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << image << index << region << std::string(reinterpret_cast<const char*>(trailer.data()), trailer.size());
}

// A lying index can ask for a file where a folder is, or a name too long: the file system says
// no, with its own code. Anything else from the system means something went wrong here.
bool expected_os_error(uint32_t code) {
  return code == ENOTDIR || code == EEXIST || code == EISDIR || code == ENAMETOOLONG;
}

void check_error(const qor::Error& e) {
  if (e.is_os()) {
    if (!expected_os_error(e.os_code)) fail("unexpected system error: " + e.text);
    return;
  }
  if (e.text.empty()) fail("an error without text");
  if (e.kind != qor::ErrorKind::InvalidData && e.kind != qor::ErrorKind::UnexpectedEnd &&
      e.kind != qor::ErrorKind::Other) {
    fail("an error of a kind unpacking never gives: " + e.text);
  }
}

// Everything in the sandbox is the installer or lies under the target folder.
void check_nothing_outside(const fs::path& installer, const fs::path& target) {
  for (const auto& item : fs::directory_iterator(sandbox())) {
    if (item.path() != installer && item.path() != target && item.path() != installed_copy()) {
      fail("wrote outside the target: " + item.path().string());
    }
  }
  std::ifstream program(installed_copy() / "qor.exe", std::ios::binary), text(installed_copy() / "lib" / "a.txt");
  std::string p((std::istreambuf_iterator<char>(program)), {}), t((std::istreambuf_iterator<char>(text)), {});
  if (p != base_program() || t != base_text()) fail("the installed copy changed");
  if (!fs::exists(target)) return;
  fs::path root = fs::canonical(target);
  for (const auto& item : fs::recursive_directory_iterator(target)) {
    if (item.is_symlink()) fail("a symbolic link appeared: " + item.path().string());
    fs::path real = fs::canonical(item.path());
    auto [end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (end != root.end()) fail("a file outside the target: " + real.string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  (void)installed_copy();
  fs::path installer = sandbox() / "setup.exe";
  fs::path target = sandbox() / "out";
  fs::remove_all(target);
  write_installer(installer, data, size);

  auto read = qor::read_payload(installer);
  if (!read) {
    check_error(read.error());
    return 0;
  }
  if (!read->has_value()) fail("the trailer was written, yet no payload was found");
  const qor::Payload& payload = **read;
  uint64_t total = 0;
  for (const qor::Entry& e : payload.index.files) {
    total += std::min<uint64_t>(e.size, kMaxUnpacked + 1);
    if (total > kMaxUnpacked) return 0;
  }

  auto progress = [](std::string_view step, uint64_t done, uint64_t group_total) {
    if (step != "program" && step != "base" && step != "model") fail("unknown step");
    if (done > group_total) fail("progress past its total");
  };
  qor::UnpackOutcome outcome = qor::unpack_payload(payload, target, progress, installed_copy());
  if (!outcome.ok()) {
    check_error(*outcome.error);
    if (outcome.message.empty()) fail("a failure without a user message");
  }
  check_nothing_outside(installer, target);
  return 0;
}
