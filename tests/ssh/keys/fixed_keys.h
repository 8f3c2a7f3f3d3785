#pragma once

#include <string_view>

// Throwaway keys made for these tests only, one per kind, and the
// authorized-keys text that `ssh-keygen -y` printed for each. They let the
// tests that run without OpenSSH's tools (the Windows build) use real keys.
namespace ssh::keys::fixedkeys {

// OpenSSH format.
inline constexpr std::string_view ed25519Private =
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
    "QyNTUxOQAAACB/U6H29PMtbj+bVtNIFs/No7zuUL9OcagYV2utGxibhAAAAIiJarhTiWq4\n"
    "UwAAAAtzc2gtZWQyNTUxOQAAACB/U6H29PMtbj+bVtNIFs/No7zuUL9OcagYV2utGxibhA\n"
    "AAAEDu9GmWJNYhonZnDyxlmP6z4vCAu7xz5zwPz79GrZDdCH9Tofb08y1uP5tW00gWz82j\n"
    "vO5Qv05xqBhXa60bGJuEAAAAAAECAwQF\n"
    "-----END OPENSSH PRIVATE KEY-----\n";
inline constexpr std::string_view ed25519Public =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIH9Tofb08y1uP5tW00gWz82jvO5Qv05xqBhXa60bGJuE";

// SEC 1 (ssh-keygen -m PEM).
inline constexpr std::string_view ecdsaP256Private =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIPDgQ0PUWV4SR+5AOLeWzU116KvE0/dpke+bScICZiizoAoGCCqGSM49\n"
    "AwEHoUQDQgAEieUnhC6v2+9MKjXVtWDHCDGCKRNq6r3i6RdByGjzOMBKAwmNVxwj\n"
    "WqTeBe+4db4yWlYuqhu+jLJqtI/ruKfs8w==\n"
    "-----END EC PRIVATE KEY-----\n";
inline constexpr std::string_view ecdsaP256Public =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBInlJ4Qur9vvTCo1"
    "1bVgxwgxgikTauq94ukXQcho8zjASgMJjVccI1qk3gXvuHW+MlpWLqobvoyyarSP67in7PM=";

// PKCS #1 (ssh-keygen -m PEM).
inline constexpr std::string_view rsa1024Private =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIICXQIBAAKBgQDMS50PvZGkAGNcGm/OYUt8vFGKV8aWfVuJ2rj9kP+ywhVF0cRs\n"
    "h+E3DWp/LkzGA1aU4SENBXJFnLuHg8aILBvPkIJ//lmfhpa9EJn1H+JSmTBmwJ2r\n"
    "yl+wWs3LNwEcotg+g//EoyzC07uC83R3FjKi650AYa5QFVvS/fqTzj8mHwIDAQAB\n"
    "AoGAAkArAMtj2Vyvu4oHBU0JGdyxQUbqRyomYgRo2VJJntyIg3ZmJZPxpTuemrwV\n"
    "2HCc+ZLpXE1dDutFHZ8UBtgFjmTLTwBSm5MvEaAeVEZU0l9ZamYGGaEFE4bl6Yyb\n"
    "rH7zsSO93KUZbH4/juhDFKj3r2jY5uBfwQUc6RBZz0fDa+ECQQDxcZ0S1VQV3ldS\n"
    "CVxtMh9Pq2y4H4nDxOqaWWpMfZ00DkJmsfSq4Wp/Za5QWfscED3UygfxO3QgPZas\n"
    "6XXhBWZpAkEA2Jyo5rEBw3YpC+CXC6a7YbSUHZcTciTcdBDwr+4vyX4TAgBhAMeW\n"
    "2aK3oEVqO0DBFraz6Md2Pi8xO3uebr/nRwJBALIxF6v+pcA+CFQTdJNimplB+0so\n"
    "e5RwkHS56Snqy0rP+1GvpNM46lB7ytqijiF4GyogsRvotRvWWI3k/4rDYYECQQDA\n"
    "L8b/337kEJt8iUkaslVA7DoaQuei96eNZ1ZVkexeRvjQZsuqKGvkLyXjEpOdfOeU\n"
    "ooffedGkfLSexSCdvLCTAkAo8AyyRWO4ph9JJEOwrm1PpG2l9BQsQ9+0+jPawUJO\n"
    "44CSla9EJtI7BUev18dGbFu+96Ucj8Jsw4vaXlu9q+q+\n"
    "-----END RSA PRIVATE KEY-----\n";
inline constexpr std::string_view rsa1024Public =
    "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQDMS50PvZGkAGNcGm/OYUt8vFGKV8aWfVuJ2rj9kP+ywhVF0cRs"
    "h+E3DWp/LkzGA1aU4SENBXJFnLuHg8aILBvPkIJ//lmfhpa9EJn1H+JSmTBmwJ2ryl+wWs3LNwEcotg+g//EoyzC"
    "07uC83R3FjKi650AYa5QFVvS/fqTzj8mHw==";

// OpenSSL DSA with a 160-bit q (openssl genpkey -genparam, then openssl pkey -traditional).
inline constexpr std::string_view dsa1024Private =
    "-----BEGIN DSA PRIVATE KEY-----\n"
    "MIIBuwIBAAKBgQCnnUlaiAWfWVODmPUuAA4fYSm/qZ/mrwMns9tT0X/NVPadCuRU\n"
    "vyByO/yazafGphJcM4Wr9koffux1WA7LfWezw9YzHG/10nZBOvfocaxSzUQPVszv\n"
    "ZeICsSTxAKZS/Yk5e8CTvUw2VQ587GlYl8CgHqwVP4H2GMLeRh9Ur6ljnwIVAOKE\n"
    "49we57sZHHcJvRGCFoRiUemhAoGAHTa/osxgOYRaIrs+9CLxU73S8346I+h6xDh+\n"
    "0CkPluahPuK515N+zXs8Syw3FP+y6/WLqkD9wS2FcxAkAk56HOdfIoqHQxknG4Gg\n"
    "fPIcYMmfM43RJLzp0GEzzq3DAvOxqndyqGVSNCau/Nb+eEfmuqMc/qtuU1gh+Xhj\n"
    "9cBXV+gCgYAtJdED/jHpyTuya+sjnw6gCdUANYbybSW1Nm2EBwk7QnFUIw6+w+GR\n"
    "fbf5r4txPlX/a2kSISVVcQMjjF4pYYzh4sw4xQGUz1Vp0p86Zvhn9tpFT1fUFOzo\n"
    "bafNstqA01SgsFjztXGXL56cgRkxVw+9U7vwiopsPtlhOhOmAuR6WwIVAKMqOfuw\n"
    "qYt8zvsMwxMz8eBfQF+z\n"
    "-----END DSA PRIVATE KEY-----\n";
inline constexpr std::string_view dsa1024Public =
    "ssh-dss AAAAB3NzaC1kc3MAAACBAKedSVqIBZ9ZU4OY9S4ADh9hKb+pn+avAyez21PRf81U9p0K5FS/IHI7/JrN"
    "p8amElwzhav2Sh9+7HVYDst9Z7PD1jMcb/XSdkE69+hxrFLNRA9WzO9l4gKxJPEAplL9iTl7wJO9TDZVDnzsaViX"
    "wKAerBU/gfYYwt5GH1SvqWOfAAAAFQDihOPcHue7GRx3Cb0RghaEYlHpoQAAAIAdNr+izGA5hFoiuz70IvFTvdLz"
    "fjoj6HrEOH7QKQ+W5qE+4rnXk37NezxLLDcU/7Lr9YuqQP3BLYVzECQCTnoc518iiodDGScbgaB88hxgyZ8zjdEk"
    "vOnQYTPOrcMC87Gqd3KoZVI0Jq781v54R+a6oxz+q25TWCH5eGP1wFdX6AAAAIAtJdED/jHpyTuya+sjnw6gCdUA"
    "NYbybSW1Nm2EBwk7QnFUIw6+w+GRfbf5r4txPlX/a2kSISVVcQMjjF4pYYzh4sw4xQGUz1Vp0p86Zvhn9tpFT1fU"
    "FOzobafNstqA01SgsFjztXGXL56cgRkxVw+9U7vwiopsPtlhOhOmAuR6Ww==";

}  // namespace ssh::keys::fixedkeys
