#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "ssh/keys/signer.h"
#include "ssh/transport/transport.h"

namespace ssh::auth {

// Supplies the keys for "publickey"; asked only when the server offers that method.
using SignersCallback = std::function<common::Result<std::vector<std::shared_ptr<const keys::Signer>>>()>;

// User authentication (RFC 4252): "none" first, then "publickey" with each
// signer in turn, the signature sent with the request.
common::Result<void> authenticate(transport::Transport& transport, const std::string& user,
                                  const SignersCallback& signers);

// The signature algorithm to use for a signer: the first of its algorithms
// that the server lists in "server-sig-algs", else its plain one.
std::string chooseSignatureAlgorithm(const keys::Signer& signer, const std::vector<std::string>& serverSigAlgs);

}  // namespace ssh::auth
