#include "support/dropbear.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <vector>

#include "support/child_process.h"
#include "support/process.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* dropbearPath = "/usr/sbin/dropbear";
constexpr const char* login = "corvix";
constexpr int firstHost = 2;
constexpr int lastHost = 254;
constexpr auto startLimit = 10s;

// Every line the fixture adds carries this, so that its own can be found again.
constexpr const char* lineMarker = "tarnovale-dropbear-fixture";

// Holds an exclusive lock on a file for its lifetime, so that fixtures in
// several test programs change ~corvix/.ssh one at a time.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        // Blocks until the current holder closes its descriptor. The lock belongs to the open file
        // rather than to the process, so two fixtures within one program exclude each other as
        // well.
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

struct Login {
    fs::path sshDirectory;
    uid_t uid;
    gid_t gid;
};

// Copies what it needs out of the entry, because getpwnam returns storage that a later call may
// overwrite.
common::Result<Login> findLogin() {
    const passwd* entry = ::getpwnam(login);
    if (entry == nullptr) return common::fail(std::string("dropbear fixture: no login ") + login);
    return Login{fs::path(entry->pw_dir) / ".ssh", entry->pw_uid, entry->pw_gid};
}

// Lies outside ~/.ssh because that directory may itself be created and removed while the lock is
// held.
const std::string lockPath = "/tmp/tarnovale-dropbear-fixture.lock";

// What the fixtures created in ~corvix/.ssh, so that the last one to leave
// removes exactly that and nothing the account had before.
fs::path createdRecord(const Login& account) { return account.sshDirectory / ".tarnovale-fixture-created"; }

// Splits at newlines and drops them. A last line without one still counts, and empty text gives no
// lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

// Puts `content` in place of the authorized keys file at once: a dropbear
// that another test's connection has reading it meanwhile finds the old lines
// or the new ones, never a file cut short half-way through being written.
common::Result<void> replaceAuthorizedKeys(const Login& account, const std::string& content) {
    const fs::path keys = account.sshDirectory / "authorized_keys";
    const fs::path next = account.sshDirectory / ".authorized_keys.tarnovale-next";
    writeFile(next, content);
    ::chmod(next.c_str(), 0600);
    if (::chown(next.c_str(), account.uid, account.gid) != 0) {
        return common::fail("dropbear fixture: cannot hand " + next.string() + " over");
    }
    std::error_code error;
    fs::rename(next, keys, error);
    if (error) return common::fail("dropbear fixture: cannot replace " + keys.string() + ": " + error.message());
    return {};
}

common::Result<void> addAuthorizedLine(const std::string& line) {
    auto account = findLogin();
    if (!account) return std::unexpected(account.error());
    FileLock hold(lockPath);
    const fs::path keys = account->sshDirectory / "authorized_keys";
    std::error_code error;
    std::string created;
    if (!fs::exists(account->sshDirectory)) {
        if (!fs::create_directory(account->sshDirectory, error)) {
            return common::fail("dropbear fixture: cannot create " + account->sshDirectory.string());
        }
        // Dropbear reads the file as the login and refuses it when others may write there.
        ::chmod(account->sshDirectory.c_str(), 0700);
        if (::chown(account->sshDirectory.c_str(), account->uid, account->gid) != 0) {
            return common::fail("dropbear fixture: cannot hand " + account->sshDirectory.string() + " over");
        }
        created += ".ssh\n";
    }
    if (!fs::exists(keys)) created += "authorized_keys\n";
    if (!created.empty()) writeFile(createdRecord(*account), readFile(createdRecord(*account)) + created);
    const std::string before = fs::exists(keys) ? readFile(keys) : std::string();
    return replaceAuthorizedKeys(*account,
                                 before + (before.empty() || before.back() == '\n' ? "" : "\n") + line + "\n");
}

void removeAuthorizedLine(const std::string& line) {
    auto account = findLogin();
    if (!account) return;
    FileLock hold(lockPath);
    const fs::path keys = account->sshDirectory / "authorized_keys";
    std::string kept;
    bool othersLeft = false;
    if (fs::exists(keys)) {
        for (const auto& existing : lines(readFile(keys))) {
            if (existing == line) continue;
            if (existing.find(lineMarker) != std::string::npos) othersLeft = true;
            kept += existing + "\n";
        }
        (void)replaceAuthorizedKeys(*account, kept);
    }
    if (othersLeft || !fs::exists(createdRecord(*account))) return;
    const auto created = lines(readFile(createdRecord(*account)));
    std::error_code ignored;
    fs::remove(createdRecord(*account), ignored);
    for (const auto& name : created) {
        if (name == "authorized_keys" && kept.empty()) fs::remove(keys, ignored);
    }
    for (const auto& name : created) {
        if (name == ".ssh" && fs::is_empty(account->sshDirectory, ignored)) fs::remove(account->sshDirectory, ignored);
    }
}

// Whether an sshd fixture holds port 22 of `address`, though its server may be
// down for a restart this moment (scripts/sshd-fixture writes the claims).
bool claimedByAnSshdFixture(const std::string& address) {
    const fs::path claim = fs::path("/tmp/tarnovale-loopback-claims") / (address + "-22");
    std::error_code error;
    if (!fs::exists(claim, error)) return false;
    std::string owner = readFile(claim);
    while (!owner.empty() && owner.back() == '\n') owner.pop_back();
    return !owner.empty() && fs::exists(fs::path(owner) / "state", error);
}

}  // namespace

common::Result<std::unique_ptr<Dropbear>> Dropbear::start() {
    std::unique_ptr<Dropbear> server(new Dropbear());
    const auto hostKey = (server->directory_ / "host_ed25519").string();
    if (auto made = run({"dropbearkey", "-t", "ed25519", "-f", hostKey}); !made) {
        return common::failWith("dropbear fixture: ", made);
    }
    const auto clientKey = server->clientKeyPath();
    if (auto made = run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", lineMarker, "-f", clientKey}); !made) {
        return common::failWith("dropbear fixture: ", made);
    }
    std::string publicKey = readFile(clientKey + ".pub");
    while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();
    server->authorizedLine_ = publicKey + " " + server->directory_.path().filename().string();
    if (auto added = addAuthorizedLine(server->authorizedLine_); !added) return std::unexpected(added.error());

    for (int host = firstHost; host <= lastHost; ++host) {
        const std::string address = "127.0.0." + std::to_string(host);
        if (claimedByAnSshdFixture(address)) continue;
        auto launched = server->launch(address);
        if (!launched) return std::unexpected(launched.error());
        if (*launched) {
            server->address_ = address;
            return server;
        }
    }
    return common::fail("dropbear fixture: no loopback address has port 22 free");
}

common::Result<bool> Dropbear::launch(const std::string& address) {
    const std::string logPath = (directory_ / "dropbear.log").string();
    // Emptied for each address, so that the text searched below comes from this attempt alone.
    writeFile(logPath, "");
    auto started = ChildProcess::spawn(
        {
            dropbearPath,
            "-F",
            "-E",
            "-s",
            "-r",
            (directory_ / "host_ed25519").string(),
            "-p",
            address + ":22",
            "-P",
            (directory_ / "dropbear.pid").string(),
        },
        logPath);
    if (!started) return common::failWith("dropbear fixture: ", started);
    process_ = std::move(*started);
    // With -F it says so only once its port is bound.
    auto listening = process_->awaitLog("Not backgrounding", startLimit);
    if (listening && *listening) return true;
    // Taken before reset(), which destroys the process object and stops a server that is still
    // running.
    const std::string text = process_->log();
    process_.reset();
    if (!listening) return common::fail("dropbear fixture: dropbear did not start listening on " + address);
    if (text.find("Address already in use") != std::string::npos) return false;
    return common::fail("dropbear fixture: dropbear exited at start: " + text);
}

Dropbear::~Dropbear() {
    process_.reset();
    // Empty when start() failed before it had a client key; there is then no line to take out.
    if (!authorizedLine_.empty()) removeAuthorizedLine(authorizedLine_);
}

// Reads the file directly rather than through process_, which is null before a launch and after a
// failed one.
std::string Dropbear::log() const { return readFile(directory_ / "dropbear.log"); }

}  // namespace testsupport
