/*
 * Assembles an installer as one file: the bare setup, the index as JSON, one zstd frame with the
 * carried files, the patch frames and last a trailer with the lengths of these parts.
 * write_installer wraps write_installer_file, which checks the index and the setup before it
 * creates anything, writes to a temporary file and renames that to the output at the end.
 * FrameWriter does the compression for both the installer and compressed_alone, which only
 * measures. Index entries and sources are matched by position.
 */
#include "tools/pack/making/installer_writer.h"

// For ZSTD_getFrameProgression: zstd is linked statically, so its advanced API is safe to use.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>
#include <vector>

#include "common/file.h"
#include "common/text.h"
#include "payload/byte_planes.h"
#include "payload/payload.h"
#include "tools/pack/cli.h"

namespace qor::pack {
namespace {

// Besides the buffer size, this sets how much of a float section to_byte_planes gets at a time, so
// a change here also changes the stored form.
constexpr size_t kPiece = 1048576;

Error failed(std::string text) { return Error::own(ErrorKind::Other, std::move(text)); }

struct FreeCCtx {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// Deletes the half-written output unless the write was committed.
class TempOutput {
 public:
  explicit TempOutput(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempOutput() {
    // Failures on the way leave through plain returns, so the cleanup sits here; commit() is
    // called only after the rename has succeeded.
    if (!committed_) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  const std::filesystem::path& path() const { return path_; }
  void commit() { committed_ = true; }

 private:
  std::filesystem::path path_;
  bool committed_ = false;
};

// Writes a single zstd frame: make() once, feed() as often as needed, then finish() once. The
// bytes fed must add up to the content_size given to make(), or zstd reports an error at the end
// of the frame. `out` and the progress line are borrowed and must outlive the writer.
class FrameWriter {
 public:
  // Without `out` only the compressed bytes are counted.
  static Result<FrameWriter> make(const Compression& c, uint64_t content_size, File* out, ProgressLine& progress) {
    FrameWriter w(out, progress);
    w.cctx_.reset(ZSTD_createCCtx());
    if (!w.cctx_) return failed("zstd could not allocate a compression context");
    auto set = [&](ZSTD_cParameter p, int v) -> Status {
      size_t r = ZSTD_CCtx_setParameter(w.cctx_.get(), p, v);
      // Level and window come from the command line, so a refusal counts as wrong usage rather
      // than a failure.
      if (ZSTD_isError(r)) return usage(std::string("zstd refused a setting: ") + ZSTD_getErrorName(r));
      return success();
    };
    if (Status s = set(ZSTD_c_compressionLevel, c.level); !s) return std::move(s).error();
    if (c.window_log) {
      if (Status s = set(ZSTD_c_windowLog, *c.window_log); !s) return std::move(s).error();
    }
    // A checksum lets the setup tell a damaged frame from good data.
    if (Status s = set(ZSTD_c_checksumFlag, 1); !s) return std::move(s).error();
    // Always the threaded mode: its output depends on the job size, not on the thread count.
    if (Status s = set(ZSTD_c_nbWorkers, std::max(1, c.threads)); !s) return std::move(s).error();
    // Announces the total before the first byte, which lets zstd put it in the frame header and
    // fit its settings to it.
    ZSTD_CCtx_setPledgedSrcSize(w.cctx_.get(), content_size);
    w.buffer_.resize(ZSTD_CStreamOutSize());
    return w;
  }

  Status feed(const unsigned char* data, size_t n) { return pump(data, n, ZSTD_e_continue); }
  Status finish() { return pump(nullptr, 0, ZSTD_e_end); }
  uint64_t written() const { return written_; }

 private:
  FrameWriter(File* out, ProgressLine& progress) : out_(out), progress_(&progress) {}

  // Calls zstd until it has taken all input, or, when ending, until the frame is complete. One
  // call may fill the output buffer before that, hence the loop.
  Status pump(const unsigned char* data, size_t n, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, n, 0};
    for (;;) {
      // Set up anew each round, so dst.pos is the number of bytes produced by this call alone.
      ZSTD_outBuffer dst{buffer_.data(), buffer_.size(), 0};
      size_t left = ZSTD_compressStream2(cctx_.get(), &dst, &in, mode);
      if (ZSTD_isError(left)) return failed(std::string("zstd: ") + ZSTD_getErrorName(left));
      if (out_ != nullptr) {
        if (Status s = out_->write_all(buffer_.data(), dst.pos); !s) return s;
      }
      written_ += dst.pos;
      // What the workers have compressed, not what they were handed: with 2 workers and jobs of
      // 4 windows, what is handed runs far ahead of the work done.
      progress_->update(ZSTD_getFrameProgression(cctx_.get()).consumed);
      // The return value means "nothing left to flush" only when ending; while feeding it is no
      // sign of completion, so the input position decides. Compressed bytes may still be held
      // inside zstd until finish().
      bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return success();
    }
  }

  File* out_;
  ProgressLine* progress_;
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx_;
  std::vector<unsigned char> buffer_;
  uint64_t written_ = 0;
};

// A file that has become shorter than its listed size ends early here and is reported as changed,
// not as a bare read error.
Status read_piece(File& file, const std::filesystem::path& path, unsigned char* out, size_t n) {
  Status s = file.read_exact(out, n);
  if (!s && s.error().kind == ErrorKind::UnexpectedEnd) return failed(path_text(path) + " changed while packing");
  return s;
}

// The stored form of one file: the plain part as it is, then the float section piece by piece.
Status feed_file(FrameWriter& frame, const Entry& entry, const std::filesystem::path& path,
                 std::vector<unsigned char>& piece, std::vector<unsigned char>& planes) {
  Result<File> file = File::open_read(path);
  if (!file) return Error{file.error().kind, file.error().os_code, path_text(path) + ": " + file.error().text};
  // Without a float section the plain part runs to the end of the file.
  uint64_t plain_end = entry.floats_from.value_or(entry.size);
  for (uint64_t done = 0; done < entry.size;) {
    bool plain = done < plain_end;
    // A piece stops at the start of the float section, so none mixes both forms. With 3,000,000
    // bytes and floats from 1,500,000 the pieces are 1,048,576 and 451,424 plain, then the same
    // two sizes as planes.
    size_t n = static_cast<size_t>(std::min<uint64_t>((plain ? plain_end : entry.size) - done, kPiece));
    if (Status s = read_piece(*file, path, piece.data(), n); !s) return s;
    if (plain) {
      if (Status s = frame.feed(piece.data(), n); !s) return s;
    } else {
      to_byte_planes(piece.data(), planes.data(), n);
      if (Status s = frame.feed(planes.data(), n); !s) return s;
    }
    done += n;
  }
  // Tries one byte past the listed size to notice a file that has grown; otherwise its tail would
  // be left out silently and the index would name the wrong size.
  unsigned char extra;
  Result<size_t> more = file->read_some(&extra, 1);
  if (!more) return std::move(more).error();
  if (*more != 0) return failed(path_text(path) + " changed while packing");
  return success();
}

// Appends a whole file to `out` and sets `length` to the bytes copied. It serves for the patch
// frames as well as for the setup.
Status copy_image(const std::filesystem::path& setup, File& out, uint64_t& length) {
  Result<File> in = File::open_read(setup);
  if (!in) return std::move(in).error();
  std::vector<unsigned char> buffer(kPiece);
  length = 0;
  for (;;) {
    Result<size_t> got = in->read_some(buffer.data(), buffer.size());
    if (!got) return std::move(got).error();
    if (*got == 0) return success();
    if (Status s = out.write_all(buffer.data(), *got); !s) return s;
    length += *got;
  }
}

bool is_patched(const Index& index, const Entry& entry) {
  if (!index.lean || !index.lean->patched) return false;
  for (const Patched& p : *index.lean->patched) {
    if (p.path == entry.path) return true;
  }
  return false;
}

// The frame of every file that is not patched, then the patch frames as they are.
Status write_data(const Index& index, const std::vector<std::filesystem::path>& sources, const Compression& c,
                  const std::optional<std::filesystem::path>& patch_frames, File& out, ProgressLine& progress,
                  uint64_t& data_length) {
  // Patched files are skipped both here and in the loop below: the sum is the size pledged to
  // zstd, so the two must agree. Files of 10 and 20 bytes with the second patched give 10.
  uint64_t content = 0;
  for (const Entry& e : index.files) content += is_patched(index, e) ? 0 : e.size;
  progress.phase("compressing", content);
  Result<FrameWriter> frame = FrameWriter::make(c, content, &out, progress);
  if (!frame) return std::move(frame).error();
  std::vector<unsigned char> piece(kPiece), planes(kPiece);
  for (size_t i = 0; i < index.files.size(); ++i) {
    if (is_patched(index, index.files[i])) continue;
    if (Status s = feed_file(*frame, index.files[i], sources[i], piece, planes); !s) return s;
  }
  if (Status s = frame->finish(); !s) return s;
  // Read only after finish(), since ending the frame writes out bytes that zstd was still holding.
  data_length = frame->written();
  uint64_t announced = 0;
  if (index.lean && index.lean->patched) {
    for (const Patched& p : *index.lean->patched) announced += p.patch;
  }
  // Frames given without any announced bytes go on to the length check, so stray frames are
  // refused instead of dropped.
  if (announced == 0 && !patch_frames) return success();
  if (!patch_frames) return failed("the index names patches and none were made");
  uint64_t copied = 0;
  if (Status s = copy_image(*patch_frames, out, copied); !s) return s;
  if (copied != announced) return failed("the patch frames are not the length the index announces");
  data_length += copied;
  return success();
}

}  // namespace

// Passes only when the reader finds no payload, so an installer that was already made cannot be
// used as the base of another. A read error keeps its kind and gains the path.
Status check_bare_setup(const std::filesystem::path& setup) {
  Result<std::optional<Payload>> existing = read_payload(setup);
  if (!existing)
    return Error{existing.error().kind, existing.error().os_code, path_text(setup) + ": " + existing.error().text};
  if (existing->has_value()) {
    return usage(path_text(setup) + " already carries a payload; give the bare setup");
  }
  return success();
}

namespace {

Status write_installer_file(const std::filesystem::path& setup, const Index& index,
                            const std::vector<std::filesystem::path>& sources,
                            const std::optional<Compression>& compression, const std::filesystem::path& out,
                            ProgressLine& progress, const std::optional<std::filesystem::path>& patch_frames) {
  // The same checks as the setup's reader: what it would refuse is never written.
  if (Status s = check_index(index); !s) return usage(s.error().text);
  std::string json = write_index(index);
  // Checked before the output is created, so an index that is too long leaves no file behind.
  if (json.size() > kMaxIndexLength) return usage("the index is " + std::to_string(json.size()) + " bytes, over 1 MiB");
  if (Status s = check_bare_setup(setup); !s) return s;

  // Placed in the output's own folder, so the rename stays on one volume: "a.exe" is written as
  // "a.exe.partial".
  TempOutput temp(out.parent_path() / path_from_text(path_text(out.filename()) + ".partial"));
  uint64_t image = 0, data_length = 0;
  {
    // The block ends the life of `file` before the rename below.
    Result<File> file = File::create_write(temp.path());
    if (!file) return std::move(file).error();
    if (Status s = copy_image(setup, *file, image); !s) return s;
    if (Status s = file->write_all(json.data(), json.size()); !s) return s;
    // Without compression settings no data follows the index and data_length stays 0.
    if (compression) {
      if (Status s = write_data(index, sources, *compression, patch_frames, *file, progress, data_length); !s) return s;
    }
    // Comes last because it records lengths known only after the parts are written, along with
    // whether the update is lean and has patches.
    auto trailer = encode_trailer(Trailer{image, json.size(), data_length, index.lean.has_value(),
                                          index.lean.has_value() && index.lean->patched.has_value()});
    if (Status s = file->write_all(trailer.data(), trailer.size()); !s) return s;
    // The flush of a large installer can take seconds on a slow disk; it is all or nothing.
    uint64_t length = image + json.size() + data_length + trailer.size();
    progress.phase("writing", length);
    // Flushed before the rename, so a write error shows up while an earlier output at that path is
    // still in place.
    if (Status s = file->flush(); !s) return s;
  }
  std::error_code ec;
  std::filesystem::rename(temp.path(), out, ec);
  if (ec) return failed("cannot rename " + path_text(temp.path()) + " to " + path_text(out) + ": " + ec.message());
  temp.commit();
  return success();
}

}  // namespace

Status write_installer(const std::filesystem::path& setup, const Index& index,
                       const std::vector<std::filesystem::path>& sources, const std::optional<Compression>& compression,
                       const std::filesystem::path& out, ProgressLine* progress,
                       const std::optional<std::filesystem::path>& patch_frames) {
  // A line with an empty sink stands in when the caller wants no progress, so the code below needs
  // no null checks.
  ProgressLine unseen({});
  ProgressLine& line = progress != nullptr ? *progress : unseen;
  Status s = write_installer_file(setup, index, sources, compression, out, line, patch_frames);
  // Cleared on success and on failure alike, so callers can print their message straight away.
  line.clear();
  return s;
}

// Compresses one file in a frame of its own, in the same stored form and with the same settings as
// the installer, and returns the frame's length without writing it. In the installer files share a
// frame, so this is a yardstick rather than the exact space the file takes there.
Result<uint64_t> compressed_alone(const Entry& entry, const std::filesystem::path& source, const Compression& c) {
  ProgressLine unseen({});
  Result<FrameWriter> frame = FrameWriter::make(c, entry.size, nullptr, unseen);
  if (!frame) return std::move(frame).error();
  std::vector<unsigned char> piece(kPiece), planes(kPiece);
  if (Status s = feed_file(*frame, entry, source, piece, planes); !s) return std::move(s).error();
  if (Status s = frame->finish(); !s) return std::move(s).error();
  return frame->written();
}

}  // namespace qor::pack
