#include "bounded_process.h"

namespace config::testing {

BoundedProcess::BoundedProcess(const std::vector<std::string>& argv, const std::string& input) {
    const auto inputPath = directory_ / "input";
    testsupport::writeFile(inputPath, input);
    auto started = testsupport::ChildProcess::spawn(argv, (directory_ / "output").string(), inputPath.string());
    if (started) process_ = std::move(*started);
}

bool BoundedProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    if (!process_) return false;
    auto found = process_->awaitLog(text, limit);
    return found && *found;
}

Finished BoundedProcess::finish(std::chrono::milliseconds limit) {
    if (!process_) return Finished{};
    const auto status = process_->finish(limit);
    return Finished{status.value_or(-1), output()};
}

std::string BoundedProcess::output() const { return process_ ? process_->log() : std::string(); }

Finished runBounded(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds limit) {
    BoundedProcess process(argv, input);
    return process.finish(limit);
}

}  // namespace config::testing
