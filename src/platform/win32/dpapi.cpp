#include "platform/win32/dpapi.h"

#include <windows.h>
#include <wincrypt.h>

#include <limits>

#include "platform/win32/system_library.h"

namespace platform {

namespace {

// CRYPT32 is not a KnownDLL: it comes from System32 only, looked up once.
struct Crypt32 {
    SystemLibrary library;
    decltype(&CryptProtectData) protectData;
    decltype(&CryptUnprotectData) unprotectData;
};

common::Result<Crypt32> loadCrypt32() {
    auto library = SystemLibrary::load(L"crypt32.dll");
    if (!library) return common::fail(library.error());
    auto protectData = library->function<decltype(&CryptProtectData)>("CryptProtectData");
    if (!protectData) return common::fail(protectData.error());
    auto unprotectData = library->function<decltype(&CryptUnprotectData)>("CryptUnprotectData");
    if (!unprotectData) return common::fail(unprotectData.error());
    return Crypt32{std::move(*library), *protectData, *unprotectData};
}

// Loaded at the first use and never freed: a save may still be under way on
// another thread while the process ends, and must not lose the DLL under it.
const common::Result<Crypt32>& crypt32() {
    static const auto* loaded = new common::Result<Crypt32>(loadCrypt32());
    return *loaded;
}

// An output blob of CryptProtectData or CryptUnprotectData, wiped and freed
// with LocalFree when it goes.
class LocalBlob {
public:
    LocalBlob() = default;
    ~LocalBlob() {
        if (blob.pbData == nullptr) return;
        SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;

    std::vector<std::uint8_t> bytes() const { return {blob.pbData, blob.pbData + blob.cbData}; }

    DATA_BLOB blob{};
};

common::Result<DATA_BLOB> inputBlob(std::span<const std::uint8_t> bytes, const char* operation) {
    if (bytes.size() > std::numeric_limits<DWORD>::max()) {
        return common::fail(
            common::wrap(std::string(operation) + ": ", common::Error::system(ERROR_INVALID_PARAMETER)));
    }
    // The functions only read their input; the API merely lacks the const.
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

common::Error lastError(const char* operation) {
    return common::wrap(std::string(operation) + ": ", common::Error::system(static_cast<long>(GetLastError())));
}

}  // namespace

common::Result<std::vector<std::uint8_t>> DpapiProtection::protect(std::span<const std::uint8_t> plain) {
    auto in = inputBlob(plain, "CryptProtectData");
    if (!in) return common::fail(in.error());
    const auto& functions = crypt32();
    if (!functions) return common::failWith("CryptProtectData: ", functions);
    LocalBlob out;
    if (!functions->protectData(&*in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return common::fail(lastError("CryptProtectData"));
    }
    return out.bytes();
}

common::Result<std::vector<std::uint8_t>> DpapiProtection::unprotect(std::span<const std::uint8_t> protectedBytes) {
    auto in = inputBlob(protectedBytes, "CryptUnprotectData");
    if (!in) return common::fail(in.error());
    const auto& functions = crypt32();
    if (!functions) return common::failWith("CryptUnprotectData: ", functions);
    LocalBlob out;
    if (!functions->unprotectData(&*in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return common::fail(lastError("CryptUnprotectData"));
    }
    return out.bytes();
}

}  // namespace platform
