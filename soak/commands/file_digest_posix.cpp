/*
 * Streams a file through libcrypto's SHA-256 in blocks of 64 KiB, so memory use does not grow with
 * the file.
 */
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

#include "soak/commands/file_digest.h"

namespace soak {

harness::Result<std::string> file_sha256(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // The stream does not say why it failed to open, so the reason is asked of status;
    // permission_denied stands in when status finds none.
    std::error_code error;
    (void)std::filesystem::status(file, error);
    return error ? error : std::make_error_code(std::errc::permission_denied);
  }
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  std::array<char, 1 << 16> buffer;
  while (in) {
    // The last read may come up short and set failbit, yet gcount still counts its bytes and they
    // are hashed.
    in.read(buffer.data(), buffer.size());
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) {
      return std::make_error_code(std::errc::io_error);
    }
  }
  // Plain end of file does not set badbit.
  if (in.bad()) {
    return std::make_error_code(std::errc::io_error);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) {
    return std::make_error_code(std::errc::io_error);
  }
  return hex_text(digest.data(), size);
}

}  // namespace soak
