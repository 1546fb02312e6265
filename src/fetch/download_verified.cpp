/*
 * Downloads an offer into a file and returns a read handle only after the bytes have passed the
 * checks twice. The fetcher pushes blocks into a sink, which passes each to the running signature
 * check and then to the buffered writer. After the transfer the writer is drained and the file
 * flushed and closed, and only then are the size, the signature and the signed version judged. The
 * file is then reopened with others kept from writing, and its stored content is checked again. A
 * failed check gives the user one general message and puts the reason in the log; transfer and
 * file errors have messages of their own.
 */
#include "fetch/download_verified.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/debug_text.h"
#include "common/log.h"
#include "common/user_message.h"
#include "fetch/signature_check.h"
#include "payload/buffered_writer.h"

namespace qor {

const char kDownloadRefused[] = "Скачанный QOR не прошёл проверку. Запустите установщик ещё раз.";

namespace {

UserMessage refuse(const Offer& offer, std::string_view reason) {
  write_log("download of " + offer.url + " refused: " + std::string(reason));
  return UserMessage{kDownloadRefused};
}

// Hashes and stores every block, within the limit; counts what arrived.
class VerifiedSink {
 public:
  VerifiedSink(SignatureCheck& check, BufferedWriter& writer, uint64_t limit, uint64_t expected_total,
               const DownloadProgress& progress)
      : check_(check), writer_(writer), limit_(limit), expected_total_(expected_total), progress_(progress) {}

  Status take(std::string_view block) {
    // received_ never exceeds limit_, so the subtraction cannot wrap as a sum could. With a limit
    // of 100 and 90 received, a block of 11 is refused before it is hashed or written.
    if (block.size() > limit_ - received_) {
      return Error::own(ErrorKind::InvalidData, "больше " + std::to_string(limit_) + " байт");
    }
    check_.feed(block.data(), block.size());
    if (Status s = writer_.write(block.data(), block.size()); !s) return s;
    received_ += block.size();
    // The expected total is only an estimate: with 100 expected and 120 received, the receiver is
    // told 120 of 120, never more than the whole.
    if (progress_) progress_(received_, std::max(expected_total_, received_));
    return success();
  }

  uint64_t received() const { return received_; }

 private:
  SignatureCheck& check_;
  BufferedWriter& writer_;
  uint64_t limit_;
  uint64_t expected_total_;
  const DownloadProgress& progress_;
  uint64_t received_ = 0;
};

}  // namespace

Outcome<File> download_verified(const Offer& offer, const UpdaterKey& key, const std::filesystem::path& path,
                                uint64_t expected_total, const Fetcher& fetcher, const DownloadProgress& progress,
                                const BeforeReopen& before_reopen) {
  // Without an announced size this check is passed over, and the sink applies kDownloadLimit to
  // the bytes themselves.
  if (offer.size && *offer.size > kDownloadLimit) {
    return refuse(offer, "announced size exceeds the local download limit");
  }
  // The signature is read before the file exists: a bad one costs no transfer.
  Result<SignatureCheck> check = SignatureCheck::prepare(offer.signature, key);
  if (!check) return refuse(offer, "signature: " + check.error().text);

  uint64_t received = 0;
  {
    // Shared with nobody while it is written.
    Result<File> file = File::create_unshared(path);
    if (!file) return UserMessage{describe_file_error("Не создался файл", path, file.error())};
    std::vector<unsigned char> buffer(kDownloadWriteBuffer);
    BufferedWriter writer(buffer, *file);
    if (progress) progress(0, expected_total);
    VerifiedSink sink(*check, writer, offer.size.value_or(kDownloadLimit), expected_total, progress);
    Status fetched = fetcher(offer.url, [&sink](std::string_view block) { return sink.take(block); });
    // Taken before the result is looked at, because the failure line in the log needs the count
    // too.
    received = sink.received();
    if (!fetched) {
      write_log("download of " + offer.url + " failed after " + std::to_string(received) +
                " bytes: " + fetched.error().text);
      return UserMessage{"QOR не скачался: " + fetched.error().text +
                         ". Проверьте интернет и запустите установщик ещё раз: он начнёт заново."};
    }
    // The writer still holds bytes in its buffer, so it is drained before the flush. The file is
    // closed whether or not both succeed, and a failure is reported after that.
    Status stored = writer.drain();
    if (stored) stored = file->flush();
    file->close();
    if (!stored) return UserMessage{describe_file_error("Не записался скачанный файл", path, stored.error())};
  }

  // The sink already refuses bytes beyond the announced size; this catches a transfer that ended
  // early without an error.
  if (offer.size && received != *offer.size) {
    return refuse(offer, std::to_string(received) + " bytes, latest.json says " + std::to_string(*offer.size));
  }
  if (Status s = check->finish(); !s) return refuse(offer, "signature: " + s.error().text);
  std::optional<std::string> signed_version = check->signed_version();
  // A good signature is not enough: a file signed for another version, or with no version at all,
  // is refused.
  if (!signed_version || *signed_version != offer.version) {
    return refuse(offer, "signed for " + debug_option(signed_version) + ", announced " + offer.version);
  }

  if (before_reopen) before_reopen(path);
  // From here on others may only read the file: what was checked is what the caller uses.
  Result<File> read = File::open_read_locked(path);
  if (!read) return UserMessage{describe_file_error("Не открылся скачанный файл", path, read.error())};
  // The first check saw the bytes as they arrived; this one reads what the disk holds, so a change
  // made while the file was closed is found.
  if (Status s = check_stored_file(*read, offer.signature, key); !s) {
    return refuse(offer, "signature on the file kept: " + s.error().text);
  }
  // Leaves the caller's handle at the first byte, wherever the check stopped reading.
  if (Status s = read->seek(0); !s) {
    return UserMessage{describe_file_error("Не открылся скачанный файл", path, s.error())};
  }
  write_log("downloaded " + offer.url + " (" + std::to_string(received) + " bytes), signature good");
  return std::move(*read);
}

DownloadProgress download_step(const ProgressReceiver& receiver) {
  // The receiver is captured by copy, so the result may outlive the argument. With an empty
  // receiver the result can still be called and does nothing.
  return [receiver](uint64_t received, uint64_t total) {
    if (receiver) receiver("download", received, total);
  };
}

}  // namespace qor
