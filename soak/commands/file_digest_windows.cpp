/*
 * Computes a file's SHA-256 with BCrypt, reading 64 KiB at a time. The two handle structs own what
 * BCrypt opens, so each early return releases it.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <array>
#include <fstream>

#include "soak/commands/file_digest.h"

namespace soak {
namespace {

// An algorithm provider or a hash object, closed on every path out.
struct AlgorithmHandle {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~AlgorithmHandle() {
    if (handle != nullptr) {
      BCryptCloseAlgorithmProvider(handle, 0);
    }
  }
};

struct HashHandle {
  BCRYPT_HASH_HANDLE handle = nullptr;
  ~HashHandle() {
    if (handle != nullptr) {
      BCryptDestroyHash(handle);
    }
  }
};

// NTSTATUS is signed: warnings and errors have the top bit set and are negative, success and
// informational codes are not.
bool succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

harness::Result<std::string> file_sha256(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code error;
    (void)std::filesystem::status(file, error);
    return error ? error : std::make_error_code(std::errc::permission_denied);
  }
  // The order matters, as locals are destroyed in reverse: the hash has to go before the provider
  // it was created from.
  AlgorithmHandle algorithm;
  HashHandle hash;
  if (!succeeded(
          BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !succeeded(BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0))) {
    return std::make_error_code(std::errc::not_supported);
  }
  std::array<char, 1 << 16> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    // At most 65536, the size of the buffer, so the cast loses nothing.
    const auto got = static_cast<ULONG>(in.gcount());
    if (got > 0 &&
        !succeeded(BCryptHashData(hash.handle, reinterpret_cast<PUCHAR>(buffer.data()), got, 0))) {
      return std::make_error_code(std::errc::io_error);
    }
  }
  if (in.bad()) {
    return std::make_error_code(std::errc::io_error);
  }
  // Must be exactly the length of a SHA-256 hash, 32 bytes, or BCryptFinishHash refuses it.
  std::array<unsigned char, 32> digest;
  if (!succeeded(BCryptFinishHash(hash.handle, digest.data(), digest.size(), 0))) {
    return std::make_error_code(std::errc::io_error);
  }
  return hex_text(digest.data(), digest.size());
}

}  // namespace soak
