/*
 * Runs a command through popen, with each word quoted so that the shell passes it on unchanged,
 * and collects its standard output until the end.
 */
#include "support/process.h"

#include <sys/wait.h>

#include <cstdio>
#include <memory>

namespace testsupport {

namespace {

std::string shellQuoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
        // added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

common::Result<std::string> run(const std::vector<std::string>& argv) {
    std::string command;
    for (const auto& word : argv) command += shellQuoted(word) + " ";
    struct PipeCloser {
        void operator()(FILE* f) const { pclose(f); }
    };
    FILE* raw = popen(command.c_str(), "r");
    if (raw == nullptr) return common::fail("popen failed: " + command);
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, raw)) > 0) output.append(buffer, n);
    const int status = pclose(raw);
    // Death by a signal counts as failure too, as does a status that could not be fetched.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return common::fail("command failed: " + command);
    }
    return output;
}

}  // namespace testsupport
