#pragma once

#include <cstddef>
#include <memory>

#include "common/error.h"
#include "ssh/packet/hmac.h"
#include "ssh/packet/protection.h"

// Constructors of each cipher family's Sealer and Opener; catalog.cpp picks
// one by name after checking the key sizes.
namespace ssh::packet {

common::Result<std::unique_ptr<Sealer>> createPlainSealer();
common::Result<std::unique_ptr<Opener>> createPlainOpener();

common::Result<std::unique_ptr<Sealer>> createAesGcmSealer(const DirectionKeys& keys);
common::Result<std::unique_ptr<Opener>> createAesGcmOpener(const DirectionKeys& keys);

common::Result<std::unique_ptr<Sealer>> createChachaPolySealer(const DirectionKeys& keys);
common::Result<std::unique_ptr<Opener>> createChachaPolyOpener(const DirectionKeys& keys);

common::Result<std::unique_ptr<Sealer>> createAesCtrSealer(const DirectionKeys& keys, const HmacInfo& mac);
common::Result<std::unique_ptr<Opener>> createAesCtrOpener(const DirectionKeys& keys, const HmacInfo& mac);

// A cipher handle of `algorithm` in `mode` with `key` set.
common::Result<crypto::Cipher> openCipher(int algorithm, int mode, wire::ByteView key);

}  // namespace ssh::packet
