// The unpacking benchmark's program (not a test):
//   unpack_bench make-data FOLDER        writes the mixed data set of about 1 GiB
//   unpack_bench make-data FOLDER small  the smaller set of the packing benchmark, about 130 MB
//   unpack_bench frame INSTALLER OUT     copies the installer's data region (its zstd frame)
//   unpack_bench unpack INSTALLER FOLDER unpacks as the setup does; prints bytes, seconds, MB/s
//                                        and the process's peak memory
//   unpack_bench cli FRAME OUT FOLDER [flush]
//                                        what the zstd CLI does (the frame decompressed in its
//                                        chunks into one file, no flush), then a copy of OUT
//                                        into FOLDER (with "flush", flushed to disk): the
//                                        reference for a Windows program under Wine, where no
//                                        Windows zstd CLI runs
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <zstd.h>

#include "bench/bench_support.h"
#include "common/file.h"
#include "common/text.h"
#include "payload/payload.h"
#include "payload/unpack.h"

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1048576;

struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

bool write_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
  fs::create_directories(path.parent_path());
  auto file = qor::File::create_write(path);
  return file && file->write_all(bytes.data(), bytes.size());
}

// Text-like bytes: words from a small vocabulary, as in configuration and page files.
void fill_text(std::vector<unsigned char>& out, size_t n, Random& r) {
  static const char* const kWords[] = {"charter ", "memo ", "faction ", "form ",    "overlay ", "window ", "the ",
                                       "of ",      "and ",  "<div>",    "</div>\n", "\"id\": ", "42, ",    "true, "};
  while (out.size() < n) {
    const char* w = kWords[r.next() % (sizeof kWords / sizeof *kWords)];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
}

// Program-like bytes: blocks of skewed random bytes, zeros, and repeats of earlier blocks.
void fill_binary(std::vector<unsigned char>& out, size_t n, Random& r) {
  constexpr size_t kBlock = 4096;
  while (out.size() < n) {
    uint64_t kind = r.next() % 4;
    size_t at = out.size();
    if (kind == 0 && at >= 64 * kBlock) {
      size_t from = at - kBlock * (1 + r.next() % 64);
      for (size_t i = 0; i < kBlock; ++i) out.push_back(out[from + i]);
      out[at + r.next() % kBlock] ^= 1;
    } else if (kind == 1) {
      out.insert(out.end(), kBlock, 0);
    } else {
      for (size_t i = 0; i < kBlock; ++i) {
        uint64_t x = r.next();
        out.push_back(static_cast<unsigned char>((x & 0xFF) < 0xC0 ? (x >> 8) & 0x0F : x >> 16));
      }
    }
  }
  out.resize(n);
}

// Model weights: a header, then float32 values of smooth curves with noise.
void fill_floats(std::vector<unsigned char>& out, size_t n, Random& r) {
  fill_binary(out, 4096, r);
  size_t count = (n - 4096) / 4;
  for (size_t i = 0; i < count; ++i) {
    float v = static_cast<float>(std::sin(static_cast<double>(i) / 300.0) * 0.1 +
                                 static_cast<double>(r.next() % 1000) * 1e-6);
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  }
  out.resize(n);
}

// The full set: 3000 small files, qor.exe, 4 large binaries of 150 MiB, 3 models of 100 MiB.
// The small one, for level 19 that takes minutes where unpacking takes seconds: 1500 small
// files, qor.exe, one binary of 32 MiB and one model of 16 MiB.
int make_data(const fs::path& folder, bool small) {
  Random r{0x9E3779B97F4A7C15ull};
  std::vector<unsigned char> bytes;
  uint64_t total = 0;
  auto put = [&](const std::string& rel) {
    total += bytes.size();
    return write_file(folder / qor::path_from_text(rel), bytes);
  };
  bytes.clear();
  fill_binary(bytes, 24 * kMiB, r);
  if (!put("qor.exe")) return 1;
  for (int i = 0; i < (small ? 1500 : 3000); ++i) {  // many small files, 1 byte to 64 KiB
    bytes.clear();
    size_t n = 1 + r.next() % (64 * 1024);
    if (i % 3 == 0) {
      fill_binary(bytes, n, r);
    } else {
      fill_text(bytes, n, r);
    }
    if (!put("base/pages/" + std::to_string(i / 100) + "/file" + std::to_string(i) + (i % 3 ? ".txt" : ".bin")))
      return 1;
  }
  for (int i = 0; i < (small ? 1 : 4); ++i) {  // a few large ones
    bytes.clear();
    fill_binary(bytes, (small ? 32 : 150) * kMiB + static_cast<size_t>(i) * 777, r);
    if (!put("base/data/pack" + std::to_string(i) + ".dat")) return 1;
  }
  for (int i = 0; i < (small ? 1 : 3); ++i) {  // float sections after a 4 KiB header
    bytes.clear();
    fill_floats(bytes, (small ? 16 : 100) * kMiB + static_cast<size_t>(i) * 3, r);
    if (!put("model/weights" + std::to_string(i) + ".bin")) return 1;
  }
  std::printf("data set: %llu bytes in %s\n", static_cast<unsigned long long>(total), folder.string().c_str());
  return 0;
}

// Copies n bytes from in, at its position, to out, a MiB at a time.
bool copy_bytes(qor::File& in, qor::File& out, uint64_t n) {
  std::vector<unsigned char> buffer(kMiB);
  for (uint64_t left = n; left > 0;) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    if (!in.read_exact(buffer.data(), k) || !out.write_all(buffer.data(), k)) return false;
    left -= k;
  }
  return true;
}

int copy_frame(const fs::path& installer, const fs::path& out) {
  auto payload = qor::read_payload(installer);
  if (!payload || !payload->has_value())
    return std::fprintf(stderr, "no payload in %s\n", installer.string().c_str()), 1;
  auto in = qor::File::open_read(installer);
  auto dst = qor::File::create_write(out);
  if (!in || !dst || !in->seek((*payload)->data_offset)) return 1;
  return copy_bytes(*in, *dst, (*payload)->data_length) ? 0 : 1;
}

int unpack(const fs::path& installer, const fs::path& folder) {
  auto start = std::chrono::steady_clock::now();
  auto payload = qor::read_payload(installer);
  if (!payload || !payload->has_value())
    return std::fprintf(stderr, "no payload in %s\n", installer.string().c_str()), 1;
  uint64_t bytes = 0;
  for (const qor::Entry& e : (*payload)->index.files) bytes += e.size;
  qor::UnpackOutcome outcome = qor::unpack_payload(**payload, folder, qor::drop_progress);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!outcome.ok()) return std::fprintf(stderr, "unpack failed: %s\n", outcome.error->text.c_str()), 1;
  bench::print_throughput(bytes, seconds);
  return 0;
}

int like_the_cli(const fs::path& frame, const fs::path& out, const fs::path& folder, bool flush) {
  auto start = std::chrono::steady_clock::now();
  auto in = qor::File::open_read(frame);
  auto dst = qor::File::create_write(out);
  if (!in || !dst) return std::fprintf(stderr, "cannot open the frame or the output\n"), 1;
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 31);
  std::vector<unsigned char> input(ZSTD_DStreamInSize()), output(ZSTD_DStreamOutSize());
  uint64_t bytes = 0;
  size_t hint = 1;
  for (;;) {
    auto got = in->read_some(input.data(), input.size());
    if (!got) return std::fprintf(stderr, "cannot read the frame\n"), 1;
    if (*got == 0) break;
    ZSTD_inBuffer from{input.data(), *got, 0};
    while (from.pos < from.size) {
      ZSTD_outBuffer to{output.data(), output.size(), 0};
      hint = ZSTD_decompressStream(dctx.get(), &to, &from);
      if (ZSTD_isError(hint)) return std::fprintf(stderr, "zstd: %s\n", ZSTD_getErrorName(hint)), 1;
      if (!dst->write_all(output.data(), to.pos)) return std::fprintf(stderr, "cannot write\n"), 1;
      bytes += to.pos;
    }
  }
  if (hint != 0) return std::fprintf(stderr, "the frame ends early\n"), 1;
  dst->close();
  // The copy into place, as cp does it: read back, written anew (and flushed when asked).
  if (!qor::create_folders(folder)) return std::fprintf(stderr, "cannot make the folder\n"), 1;
  auto from = qor::File::open_read(out);
  auto placed = qor::File::create_write(folder / out.filename());
  if (!from || !placed) return std::fprintf(stderr, "cannot open the copy\n"), 1;
  if (!copy_bytes(*from, *placed, bytes)) return std::fprintf(stderr, "cannot copy\n"), 1;
  if (flush && !placed->flush()) return std::fprintf(stderr, "cannot flush the copy\n"), 1;
  bench::print_throughput(bytes, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  const std::vector<std::string> args = bench::arguments(argc, argv);
  if (args.size() == 3 && args[1] == "make-data") return make_data(qor::path_from_text(args[2]), false);
  if (args.size() == 4 && args[1] == "make-data" && args[3] == "small")
    return make_data(qor::path_from_text(args[2]), true);
  if (args.size() == 4 && args[1] == "frame")
    return copy_frame(qor::path_from_text(args[2]), qor::path_from_text(args[3]));
  if (args.size() == 4 && args[1] == "unpack")
    return unpack(qor::path_from_text(args[2]), qor::path_from_text(args[3]));
  if ((args.size() == 5 || (args.size() == 6 && args[5] == "flush")) && args[1] == "cli")
    return like_the_cli(qor::path_from_text(args[2]), qor::path_from_text(args[3]), qor::path_from_text(args[4]),
                        args.size() == 6);
  std::fprintf(stderr,
               "usage: unpack_bench make-data FOLDER [small] | frame INSTALLER OUT | unpack INSTALLER FOLDER"
               " | cli FRAME OUT FOLDER [flush]\n");
  return 2;
}
