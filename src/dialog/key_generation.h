#pragma once

#include <windows.h>

#include <optional>
#include <thread>

#include "common/error.h"
#include "config/keys.h"

namespace dialog {

// One key pair generated on a thread of its own, so that the window goes on
// answering meanwhile (a 4096-bit key takes seconds). When the pair is ready
// the thread posts `doneMessage` to `window`; the window then takes it. Where
// the window has gone by then, its owner waits for the pair instead.
class KeyGeneration {
public:
    KeyGeneration() = default;
    // Waits for a generation under way.
    ~KeyGeneration();
    KeyGeneration(const KeyGeneration&) = delete;
    KeyGeneration& operator=(const KeyGeneration&) = delete;

    // Starts a generation; false when one is already under way or no thread
    // could be made.
    bool start(HWND window, UINT doneMessage);
    // Whether a generation was started and its pair not yet taken.
    bool pending() const { return thread_.joinable(); }
    // Waits for the generation started last and hands over its pair;
    // nothing when none is pending.
    std::optional<common::Result<config::KeyPair>> take();

private:
    std::thread thread_;
    std::optional<common::Result<config::KeyPair>> result_;  // written by the thread, read after joining it
};

}  // namespace dialog
