// The verified download of one offer into a file: size and signature checked while the bytes
// arrive and once more over the file as stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "common/file.h"
#include "common/progress.h"
#include "fetch/latest.h"
#include "fetch/minisign.h"
#include "fetch/outcome.h"
#include "fetch/transfer.h"

namespace qor {

// "Скачанный QOR не прошёл проверку. Запустите установщик ещё раз."
extern const char kDownloadRefused[];

// The most a download may bring when its offer announces no size, and the most it may announce.
inline constexpr uint64_t kDownloadLimit = 2147483648;  // 2 GiB
inline constexpr size_t kDownloadWriteBuffer = 1048576;

// Told (received, total) as the bytes arrive: the "download" step of the caller's receiver.
using DownloadProgress = std::function<void(uint64_t received, uint64_t total)>;

// A test seam: runs after the stored file is closed and before it is reopened for the second
// check, the one moment another program could change it.
using BeforeReopen = std::function<void(const std::filesystem::path&)>;

// Downloads offer.url through fetcher into path, checking the announced size, the signature
// made with key and the signed version. On success the file holds the verified bytes and the
// result is its read handle, which lets others only read it: keep it open for as long as the
// file is used. On failure no handle is left open; a partial file stays for the caller to
// remove.
Outcome<File> download_verified(const Offer& offer, const UpdaterKey& key, const std::filesystem::path& path,
                                uint64_t expected_total, const Fetcher& fetcher, const DownloadProgress& progress,
                                const BeforeReopen& before_reopen = {});

// The "download" step of a progress receiver.
DownloadProgress download_step(const ProgressReceiver& receiver);

}  // namespace qor
