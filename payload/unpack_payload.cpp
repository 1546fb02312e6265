#include <algorithm>
#include <map>
#include <vector>

#include "common/file.h"
#include "common/user_message.h"
#include "payload/apply_patch.h"
#include "payload/buffered_writer.h"
#include "payload/byte_planes.h"
#include "payload/decode_ahead.h"
#include "payload/flush_queue.h"
#include "payload/frame_reader.h"
#include "payload/unpack.h"

namespace qor {
namespace {

constexpr size_t kPiece = DecodeAhead::kBlock;  // most taken from the decompressed stream at once
constexpr size_t kWriteBuffer = 1048576;        // in front of each file
// Blocks decoded ahead of the writer: enough to ride out a slow create, few enough that the
// whole run stays within a few MiB besides the decoder's window (eight were no faster than
// two in the benchmark, and cost 6 MiB more).
constexpr size_t kBlocksAhead = 4;
// Written files wait for their flush as open handles only (their data is in the system's
// cache). Four flushes at once let the file system commit them together: on ext4 under a
// 1 GB unpack of 3008 files this took the staged unpack from 13.2 s to about 4 s, and more
// workers gained nothing more.
constexpr size_t kPendingFlushes = 32;
constexpr size_t kFlushWorkers = 4;

Error invalid(const char* text) { return Error::own(ErrorKind::InvalidData, text); }

// The memory of the writer's side: one float piece, one byte-plane buffer, one write buffer,
// and the folder that the last file went into. The decoded blocks belong to DecodeAhead.
struct Buffers {
  std::vector<unsigned char> piece = std::vector<unsigned char>(kFloatPiece);
  std::vector<unsigned char> planes = std::vector<unsigned char>(kFloatPiece);
  std::vector<unsigned char> write = std::vector<unsigned char>(kWriteBuffer);
  std::filesystem::path last_folder;
};

// Where an entry's progress goes: its group's step, its base inside the group, the group's bytes.
struct Reporter {
  const ProgressReceiver& progress;
  std::string_view step;
  uint64_t base = 0;
  uint64_t total = 0;
  void operator()(uint64_t written) const {
    if (progress) progress(step, base + written, total);
  }
};

// Reads exactly n bytes of file data; a stream or frame that ends first means the index
// names more than the data holds.
Status read_file_bytes(DecodeAhead& reader, unsigned char* out, size_t n) {
  Result<size_t> got = reader.read(out, n);
  if (!got) {
    if (is_incomplete_frame(got.error())) return invalid("the data ends before the files do");
    return std::move(got).error();
  }
  if (*got < n) return invalid("the data ends before the files do");
  return success();
}

Result<std::span<const unsigned char>> next_file_bytes(DecodeAhead& reader, size_t n) {
  Result<std::span<const unsigned char>> got = reader.next(n);
  if (!got) {
    if (is_incomplete_frame(got.error())) return invalid("the data ends before the files do");
    return std::move(got).error();
  }
  if (got->empty()) return invalid("the data ends before the files do");
  return got;
}

// Where the patches of an update come from: its file, and the installed copy with their bases.
struct PatchSource {
  const std::filesystem::path& file;
  const std::filesystem::path& installed;
};

// A patched file, with where its frame starts.
struct PatchAt {
  const Patched* patched = nullptr;
  uint64_t offset = 0;
};

Status unpack_entry(const Entry& entry, const std::filesystem::path& folder, DecodeAhead& reader, Buffers& buffers,
                    FlushQueue& flushes, const Reporter& report, const PatchSource& source, const PatchAt& patch) {
  std::optional<std::filesystem::path> rel = safe_relative_path(entry.path);
  if (!rel) return invalid("unsafe path");
  std::filesystem::path target = folder / *rel;
  // Files of one folder follow each other in the index: its folder is made once for them all.
  if (target.parent_path() != buffers.last_folder) {
    if (Status s = create_folders(target.parent_path()); !s) return s;
    buffers.last_folder = target.parent_path();
  }
  // The base is read (and checked) before the new file exists: a changed base leaves nothing.
  std::optional<std::vector<unsigned char>> base;
  if (patch.patched) {
    Result<std::vector<unsigned char>> bytes = read_base(source.installed, patch.patched->base);
    if (!bytes) return std::move(bytes).error();
    base = std::move(*bytes);
  }
  Result<File> file = File::create_write(target);
  if (!file) return std::move(file).error();
  BufferedWriter writer(buffers.write, *file);
  if (patch.patched) {
    if (Status s = apply_patch(source.file, patch.offset, *patch.patched, entry.size, std::move(*base),
                               buffers.piece, writer, report);
        !s) {
      return s;
    }
    if (Status s = writer.drain(); !s) return s;
    return flushes.hand_over(std::move(*file));
  }

  uint64_t plain_end = std::min(entry.floats_from.value_or(entry.size), entry.size);
  uint64_t written = 0;
  // Plain bytes are written straight from the decoded blocks, a piece (one or two views where
  // it crosses a block's end) at a time.
  while (written < plain_end) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(plain_end - written, kPiece));
    for (size_t got = 0; got < n;) {
      Result<std::span<const unsigned char>> bytes = next_file_bytes(reader, n - got);
      if (!bytes) return std::move(bytes).error();
      if (Status s = writer.write(bytes->data(), bytes->size()); !s) return s;
      got += bytes->size();
    }
    written += n;
    report(written);
  }
  while (written < entry.size) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(entry.size - written, kFloatPiece));
    if (Status s = read_file_bytes(reader, buffers.piece.data(), n); !s) return s;
    from_byte_planes(buffers.piece.data(), buffers.planes.data(), n);
    if (Status s = writer.write(buffers.planes.data(), n); !s) return s;
    written += n;
    report(written);
  }
  if (Status s = writer.drain(); !s) return s;
  // Flushed on the queue's thread while the next file is written.
  return flushes.hand_over(std::move(*file));
}

Status expect_end_of_data(DecodeAhead& reader) {
  Result<std::span<const unsigned char>> got = reader.next(1);
  if (!got) return std::move(got).error();  // a frame cut here stays "incomplete frame"
  if (!got->empty()) return invalid("the data runs on past the files the index names");
  return success();
}

}  // namespace

Status unpack_files(const Payload& payload, const std::filesystem::path& folder, const ProgressReceiver& progress,
                    const std::filesystem::path& installed) {
  const std::vector<Entry>& files = payload.index.files;
  std::vector<GroupSize> groups = group_sizes(files);
  if (!groups.empty() && progress) progress(groups.front().step, 0, groups.front().bytes);
  if (payload.data_length == 0) return invalid("this file carries no data to unpack");
  // The patch frames lie one after the other at the end of the data region.
  std::map<std::string_view, PatchAt> patches;
  uint64_t offset = payload.patches_offset();
  for (const Patched& p : payload.patches()) {
    patches[p.path] = PatchAt{&p, offset};
    offset += p.patch;
  }
  if (!patches.empty() && installed.empty()) {
    return Error::own(ErrorKind::InvalidInput, "this update patches installed files, and no installed copy was named");
  }
  const PatchSource source{payload.file, installed};

  Result<FrameReader> opened = FrameReader::open(payload.file, payload.data_offset, payload.data_length);
  if (!opened) return std::move(opened).error();
  // Three stages overlap: decoding on DecodeAhead's thread, writing here, flushing on the
  // flush queue's thread.
  DecodeAhead reader(std::move(*opened), kBlocksAhead);
  Buffers buffers;
  FlushQueue flushes(
      kPendingFlushes, [](File& f) { return f.flush(); }, kFlushWorkers);
  std::vector<uint64_t> done(groups.size(), 0);  // bytes of each group already unpacked
  for (const Entry& entry : files) {
    std::string_view step = step_of(entry);
    size_t g = static_cast<size_t>(
        std::find_if(groups.begin(), groups.end(), [&](const GroupSize& row) { return row.step == step; }) -
        groups.begin());
    Reporter report{progress, step, done[g], groups[g].bytes};
    auto patch = patches.find(entry.path);
    if (Status s = unpack_entry(entry, folder, reader, buffers, flushes, report, source,
                                patch == patches.end() ? PatchAt{} : patch->second);
        !s) {
      return s;
    }
    done[g] += entry.size;
  }
  if (Status s = expect_end_of_data(reader); !s) return s;
  // Every file durable before unpacking reports success: the swap never moves unflushed data.
  return flushes.finish();
}

UnpackOutcome unpack_payload(const Payload& payload, const std::filesystem::path& folder,
                             const ProgressReceiver& progress, const std::filesystem::path& installed) {
  Status s = unpack_files(payload, folder, progress, installed);
  if (s) return {};
  Error error = std::move(s).error();
  std::string message =
      is_changed_base(error) ? kCopyDoesNotFit : describe_file_error("Файлы не распаковались", folder, error);
  return UnpackOutcome{std::move(error), std::move(message)};
}

}  // namespace qor
