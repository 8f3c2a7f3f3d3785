#include "ssh/crypto/gcrypt.h"

#include <algorithm>
#include <cstdarg>
#include <mutex>

namespace ssh::crypto {

namespace {

// libgcrypt writes notes of its own to standard error (on Windows its entropy
// gatherer suggests running "diskperf -y"); they are of no use to a user.
void dropLogMessage(void*, int, const char*, va_list) {}

// Secure memory holds the private parts of keys and what libgcrypt computes
// from them: wiped when freed and, where the system lets a process lock
// memory, never written to swap. The pool grows by as much again whenever
// it is full, so any number of tunnels' keys fit.
constexpr std::size_t secureMemoryPool = 64 * 1024;

}  // namespace

void ensureGcrypt() {
    static std::once_flag started;
    std::call_once(started, [] {
        gcry_set_log_handler(dropLogMessage, nullptr);
        gcry_check_version(GCRYPT_VERSION);
        gcry_control(GCRYCTL_DISABLE_SECMEM_WARN, 0);
        gcry_control(GCRYCTL_INIT_SECMEM, secureMemoryPool, 0);
        gcry_control(GCRYCTL_AUTO_EXPAND_SECMEM, unsigned(secureMemoryPool), 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

common::Error gcryptError(const std::string& context, gcry_error_t code) {
    return common::Error(context + ": " + gcry_strerror(code));
}

Mpi mpiFromBytes(wire::ByteView magnitude) {
    gcry_mpi_t value = nullptr;
    if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, magnitude.data(), magnitude.size(), nullptr) != 0) {
        return Mpi(gcry_mpi_new(0));
    }
    return Mpi(value);
}

Mpi secretMpiFromBytes(wire::ByteView magnitude) {
    Mpi value = mpiFromBytes(magnitude);
    gcry_mpi_set_flag(value.get(), GCRYMPI_FLAG_SECURE);
    return value;
}

SecureBytes secureCopy(wire::ByteView bytes) {
    SecureBytes copy(static_cast<std::uint8_t*>(gcry_malloc_secure(std::max<std::size_t>(bytes.size(), 1))));
    if (copy) std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

wire::Bytes mpiToBytes(gcry_mpi_t value) {
    unsigned char* buffer = nullptr;
    std::size_t length = 0;
    if (gcry_mpi_aprint(GCRYMPI_FMT_USG, &buffer, &length, value) != 0) return {};
    std::unique_ptr<unsigned char, GcryFree> owned(buffer);
    wire::Bytes bytes(buffer, buffer + length);
    // libgcrypt prints zero as one zero byte.
    if (bytes.size() == 1 && bytes[0] == 0) bytes.clear();
    return bytes;
}

Mpi sexpMpi(gcry_sexp_t sexp, const char* name) {
    Sexp element(gcry_sexp_find_token(sexp, name, 0));
    if (!element) return nullptr;
    return Mpi(gcry_sexp_nth_mpi(element.get(), 1, GCRYMPI_FMT_USG));
}

wire::Bytes sexpBytes(gcry_sexp_t sexp, const char* name) {
    Sexp element(gcry_sexp_find_token(sexp, name, 0));
    if (!element) return {};
    std::size_t length = 0;
    const char* data = gcry_sexp_nth_data(element.get(), 1, &length);
    if (data == nullptr) return {};
    return wire::Bytes(data, data + length);
}

wire::Bytes hash(int algorithm, wire::ByteView data) {
    wire::Bytes digest(gcry_md_get_algo_dlen(algorithm));
    gcry_md_hash_buffer(algorithm, digest.data(), data.data(), data.size());
    return digest;
}

}  // namespace ssh::crypto
