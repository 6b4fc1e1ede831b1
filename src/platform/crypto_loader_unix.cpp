// OpenSSL's libcrypto is bound on first use (see lazy_library.hpp): only hashing needs it.
#include <openssl/evp.h>

#include "platform/lazy_library.hpp"

namespace {

brenvik::LazyLibrary& crypto() {
    // A function-local static, so it is built on the first forwarded call and not when the program
    // starts.
    static brenvik::LazyLibrary lib("libcrypto.so.3");
    return lib;
}

}  // namespace

// Defines an extern "C" function with OpenSSL's own name and signature that looks the real symbol
// up once, through a static on its first call, and then forwards to it; the trailing macro
// arguments must repeat the parameter names in order.
#define CRYPTO_FORWARD(ret, name, params, ...)                                                   \
    extern "C" ret name params {                                                                \
        static const auto fn = reinterpret_cast<decltype(&::name)>(crypto().required_symbol(#name)); \
        return fn(__VA_ARGS__);                                                                 \
    }

CRYPTO_FORWARD(EVP_MD_CTX*, EVP_MD_CTX_new, ())
CRYPTO_FORWARD(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), ctx)
CRYPTO_FORWARD(const EVP_MD*, EVP_sha256, ())
CRYPTO_FORWARD(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), ctx, type, impl)
CRYPTO_FORWARD(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), ctx, d, cnt)
CRYPTO_FORWARD(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s), ctx, md, s)
