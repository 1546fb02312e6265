// Ed25519 signature verification (RFC 8032, PureEdDSA): what the setup needs to check a
// minisign signature. Signing belongs to the pack tool, which uses libgcrypt.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::crypto {

// True when `signature` (R, then S; 64 bytes) is valid for the message under `public_key` (32
// bytes). Refused, as RFC 8032 says: an S of L or more (libgcrypt 1.10 accepts S + L, a second
// valid signature that anyone can make from the first), a key that is no canonical encoding
// of a point, and an R other than the canonical encoding of [S]B - [k]A.
bool ed25519_verify(const uint8_t* public_key, const uint8_t* signature, const void* message, size_t size);

}  // namespace qor::crypto
