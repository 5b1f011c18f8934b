// Fuzz harness for the signature block at the end of a package and the
// key and signature texts it holds. The first input byte chooses how the
// rest is read: as a file's tail (the whole file, or the last bytes of a
// larger one), as a public key, or as a detached signature.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package_signature.h"

namespace {
constexpr size_t kMaxInput = 16 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  // A heap copy of exactly the input, so any read past it is caught.
  std::vector<unsigned char> rest(data + 1, data + size);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  std::string error;
  unsigned char digest[kContentDigestSize] = {};
  switch (data[0] % 3) {
    case 0: {
      SignatureBlock block;
      const uint64_t file_size = rest.size() + (data[0] & 0x80 ? 100000u : 0u);
      if (readSignatureBlock(rest.data(), rest.size(), file_size, &block, &error) ==
          SignatureBlockStatus::kFound) {
        if (block.start + block.size != file_size) __builtin_trap();
        minisignSignatureValid(block.signature, block.signer, digest);
        formatSignatureBlock(block.signer, block.signature);
      }
      break;
    }
    case 1: {
      SignerKey key;
      if (parseSignerKey(text, &key, &error)) {
        SignerKey again;
        if (!parseSignerKey(signerKeyText(key), &again, &error) || again != key) __builtin_trap();
      }
      break;
    }
    default: {
      MinisignSignature signature;
      if (parseMinisignSignature(text, &signature, &error)) formatMinisignSignature(signature);
      break;
    }
  }
  return 0;
}
