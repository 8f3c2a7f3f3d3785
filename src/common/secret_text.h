#pragma once

#include <cstddef>
#include <string>

namespace common {

// Fills memory that held a secret with zeros, in a way the compiler keeps.
void wipe(void* data, std::size_t size);

// Text as secret as a key (a private key's PEM form). It is a std::string
// wherever one is read, so that it passes through the code that reads
// keys unchanged; its buffer is wiped when the text is destroyed or
// replaced. Growing it in place could leave an unwiped copy behind, so it
// is only ever given whole texts; a copy made as a plain std::string is
// its maker's to wipe.
class SecretText : public std::string {
public:
    using std::string::string;
    SecretText() = default;
    SecretText(std::string text) noexcept : std::string(std::move(text)) {}
    SecretText(const SecretText&) = default;
    SecretText(SecretText&&) noexcept = default;
    ~SecretText() { wipeAll(); }

    SecretText& operator=(const SecretText& other) {
        if (this != &other) replace(std::string(other));
        return *this;
    }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) replace(std::move(static_cast<std::string&>(other)));
        return *this;
    }
    SecretText& operator=(std::string text) noexcept {
        replace(std::move(text));
        return *this;
    }
    SecretText& operator=(const char* text) { return *this = std::string(text); }

private:
    void wipeAll() noexcept { wipe(data(), capacity()); }
    void replace(std::string&& text) noexcept {
        wipeAll();
        std::string::operator=(std::move(text));
    }
};

}  // namespace common
