#pragma once

#include <memory>

#include "common/error.h"
#include "ssh/kex/method.h"

// Constructors of each family of key-exchange methods; catalog.cpp picks one
// by name.
namespace ssh::kex {

// The NIST prime curves of RFC 5656, as libgcrypt names them.
struct NistCurve {
    const char* gcryptName;
    std::size_t fieldBytes;
    int hashAlgorithm;
};

common::Result<std::unique_ptr<Method>> createX25519();
common::Result<std::unique_ptr<Method>> createNistEcdh(const NistCurve& curve);
common::Result<std::unique_ptr<Method>> createDhGroup14(int hashAlgorithm);

}  // namespace ssh::kex
