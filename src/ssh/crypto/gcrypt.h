#pragma once

#include <gcrypt.h>

#include <memory>
#include <string>

#include "common/error.h"
#include "common/secret_text.h"
#include "ssh/wire/reader.h"

namespace ssh::crypto {

// Starts libgcrypt once per process (version check, a secure memory pool
// that grows as needed, its own notes silenced). Every entry point that uses
// libgcrypt calls it.
void ensureGcrypt();

// "context: libgcrypt's message".
common::Error gcryptError(const std::string& context, gcry_error_t code);

struct SexpRelease {
    void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
struct MpiRelease {
    void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
struct CipherClose {
    void operator()(gcry_cipher_hd_t h) const { gcry_cipher_close(h); }
};
struct MdClose {
    void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
struct MacClose {
    void operator()(gcry_mac_hd_t h) const { gcry_mac_close(h); }
};
struct GcryFree {
    void operator()(void* p) const { gcry_free(p); }
};
struct CtxRelease {
    void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
struct PointRelease {
    void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};

using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpRelease>;
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiRelease>;
using Cipher = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherClose>;
using Md = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, MdClose>;
using Mac = std::unique_ptr<std::remove_pointer_t<gcry_mac_hd_t>, MacClose>;
using Ctx = std::unique_ptr<std::remove_pointer_t<gcry_ctx_t>, CtxRelease>;
using Point = std::unique_ptr<std::remove_pointer_t<gcry_mpi_point_t>, PointRelease>;

// An unsigned big-endian magnitude as an MPI, and back (no leading zeros).
Mpi mpiFromBytes(wire::ByteView magnitude);
// The same in secure memory, for the private parts of a key: an
// S-expression built with it is kept in secure memory too.
Mpi secretMpiFromBytes(wire::ByteView magnitude);
// Bytes in secure memory (null when it cannot be had), for the private
// parts that an S-expression takes as bytes.
using SecureBytes = std::unique_ptr<std::uint8_t[], GcryFree>;
SecureBytes secureCopy(wire::ByteView bytes);
wire::Bytes mpiToBytes(gcry_mpi_t value);

// The MPI or byte string of an S-expression's named element, e.g. "n" in
// (public-key (rsa (n ...) (e ...))).
Mpi sexpMpi(gcry_sexp_t sexp, const char* name);
wire::Bytes sexpBytes(gcry_sexp_t sexp, const char* name);

// One-shot hash: GCRY_MD_SHA256 and friends.
wire::Bytes hash(int algorithm, wire::ByteView data);

using common::wipe;

}  // namespace ssh::crypto
