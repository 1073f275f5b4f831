/*
 * Checks that an input path names a regular file, then streams its content once through
 * libcrypto's SHA-256. The size is counted from the same reads that feed the digest, so both
 * describe the same bytes. Failures caused by the file carry its role and path.
 */
#include "input_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cli_error.h"

namespace meshreg::cli {
namespace {

[[noreturn]] void fail(const std::string& role, const std::string& path, const std::string& cause) {
  throw CliError(exit_input, "Cannot use " + role + " '" + path + "': " + cause);
}

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

void require_regular_file(const std::string& path, const std::string& role) {
  struct stat status {};
  if (path.empty()) fail(role, path, "no file name given.");
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &status) != 0) fail(role, path, std::string(std::strerror(errno)) + ".");
  if (S_ISDIR(status.st_mode)) fail(role, path, "it is a folder, not a file.");
  if (!S_ISREG(status.st_mode)) fail(role, path, "it is not a regular file.");
}

InputFile inspect_input(const std::string& path, const std::string& role) {
  // This has to precede open, which would block on a FIFO until a writer appears.
  require_regular_file(path, role);
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) fail(role, path, std::string(std::strerror(errno)) + ".");
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    ::close(descriptor);
    throw CliError(exit_failure, "SHA-256 is not available from libcrypto.");
  }
  InputFile file;
  file.path = path;
  // A fixed block of 65536 bytes keeps memory use independent of the file's size.
  std::vector<unsigned char> block(1 << 16);
  for (;;) {
    const ssize_t count = ::read(descriptor, block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Saved before close, which may change errno.
      const int error = errno;
      ::close(descriptor);
      fail(role, path, std::string("reading failed: ") + std::strerror(error) + ".");
    }
    if (count == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(count));
    file.bytes += static_cast<std::uint64_t>(count);
  }
  ::close(descriptor);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static const char* hex = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: the byte 0xa7 gives 10 and 7, written as "a7".
    file.sha256 += hex[digest[i] >> 4];
    file.sha256 += hex[digest[i] & 15];
  }
  return file;
}

}  // namespace meshreg::cli
