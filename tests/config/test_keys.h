#pragma once

#include <string_view>

namespace config::testkeys {

// A 2048-bit RSA key made for these tests only (ssh-keygen -m PEM) and the
// authorized-keys line that OpenSSH derives from it (ssh-keygen -y).
inline constexpr std::string_view rsaPrivateKey =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIEpAIBAAKCAQEAtgFKAuREZ9Bfr1cZ28QWwjsX8qddAMvYA1QL4FQBRBqeucAG\n"
    "0jlBMmU25gjjay/iKlQHTadf9pE5J64Xtml5/D2iSz2C47qAk6s7nZbdXVeNPSiJ\n"
    "RhjyVwaAUpgv9qgrP8pcoCG+J0wxckwD4RippXPihO+Z73GgCySmoHPgtPNyLDkp\n"
    "JEZ3CgztTqm0sb2nZA4jICp7ZSJtTA10dBXXY+3HpLW9eOTT/xsVOmgzgB6O/y0o\n"
    "T6mkb2I6R/ntXBfY+MwTW5E+1J0mBKBvHFBfmqm5ouKfAwct71a6CaLLpciTLL6W\n"
    "bUnJa37/kd1tpX0fGIRWslDHkEBglGTZlWA8SwIDAQABAoIBAC71vzBm0EWO7JlT\n"
    "mm7rNcoQsDmiOCtj7QzSyyuq0RbO3YRkyP3F2w4TMmqBAZie5rZwLuA43thCGSKl\n"
    "VyXwKhLMnkrWiKaUcOdpB30+N0iFtgIBKwYkmqacnVByRvHX6yzO3D5O5n7COIHa\n"
    "nieekusHLvuIzMmMojQt1TZSH7jgJVsEI5Iri+zVVlTY6p7OXrKNJem05fqiku2V\n"
    "/Wk0GM4JVXYT+xFzRo903VHu1FjxuKdqxmEk0qN/PMzj9wXRQR/U0LNsSqTEVQc1\n"
    "VvuDNtkQCD0kAziAVFdTJ4Jk3WX+FOgaeIBpQ3n9VyDwLaON8bPWBhIP/1gFtzys\n"
    "jKlGlB0CgYEA8Ibfm19I87MYYMBm3r0zWT8UXaPOFdeXSUeYRkLipDPPOg2tJhhR\n"
    "iLznX2cqdzuaVH0VtO7th4JLA0hPuuPMOeTAwTD26dFducwb3x7ukSeL2jTAVr90\n"
    "vdp5Df+ShiV+X9Eurx+ZwAQ391Q/w8AURu7uJG3d5TqqQOwQpE56ft0CgYEAwbal\n"
    "jWbGoZcNNWsBU/b+NHv795l2NOMBNknMKfzyOLBqj4GmZwPye6AiuippYryOUUaY\n"
    "QowB/gWQv+UbNOcv/DrXA4dW6F0fjq9fMBtDqI0wRxoyedpYQHkoNLWtqA2ni1KM\n"
    "Z5ygzPSZYZq9ydBnAEUlA/ZQLazjENpUgX3N8UcCgYBPr19FSjwRALSC2Ts7b9Mj\n"
    "LhLBMxODiPlF/cIlBOOxIrj0srM6e7QHaQ3+PV+EQOrQMuCOINnwmunfHIXNlMqE\n"
    "I5T4bBBhRkuW0lgpg0XmMQPUNsXB94vlmgug55rTdnh3pgWhXwbA5qTj+7VkVK5j\n"
    "EaUzzHJHDzh4abzZsmZCwQKBgQCUb8v+RXIRorjZZQyYdZynRRZ3zZ15uzVTj0sm\n"
    "JZDKhcyx+Kw1Jh4qQzQ5KYSlx0za1NiZrcVdDJC1qu6lJD5t7fyS1KNw3OLwqEut\n"
    "hkbbIo2K/nUNUJXtmamIcmsGaqgnJ3M1dhz10LyzwSqLOemjmFhb5+PajC9W26aD\n"
    "r44ewwKBgQCtOMxGeQ/62A3PxUPspz+cSh5sJn4AB5yITO9L6hgI5ieo1wy1on9K\n"
    "zKUgRyOn/wiHuFcxiFTqVvN0BdHdziv3do2bt08ikw2EdCylw0xxshSRCv4w0mgR\n"
    "rXWHObhXEGY5AuP9D5i/VLOlt4P/JrpK7wl9omuFubJCtDFAMN+e7A==\n"
    "-----END RSA PRIVATE KEY-----\n";

inline constexpr std::string_view rsaPublicKey =
    "ssh-rsa "
    "AAAAB3NzaC1yc2EAAAADAQABAAABAQC2AUoC5ERn0F+vVxnbxBbCOxfyp10Ay9gDVAvgVAFEGp65wAbSOUEyZTbm"
    "CONrL+IqVAdNp1/2kTknrhe2aXn8PaJLPYLjuoCTqzudlt1dV409KIlGGPJXBoBSmC/2qCs/ylygIb4nTDFyTAPh"
    "GKmlc+KE75nvcaALJKagc+C083IsOSkkRncKDO1OqbSxvadkDiMgKntlIm1MDXR0Fddj7cektb145NP/GxU6aDOA"
    "Ho7/LShPqaRvYjpH+e1cF9j4zBNbkT7UnSYEoG8cUF+aqbmi4p8DBy3vVroJosulyJMsvpZtSclrfv+R3W2lfR8Y"
    "hFayUMeQQGCUZNmVYDxL"
    "\n";

}  // namespace config::testkeys
