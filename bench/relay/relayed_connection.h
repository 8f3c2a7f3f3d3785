#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "relay/bottleneck.h"
#include "relay/file_descriptor.h"
#include "relay/relay_direction.h"

namespace relay {

// Both directions of the path, one bottleneck each, shared by every connection.
struct Path {
    Bottleneck toTarget;
    Bottleneck toClient;
    Clock::duration delay;
};

// One accepted connection and its connection to the target, carried both
// ways on a thread per direction. An end passes through after the data
// before it; when either side fails or resets, both are closed with a reset.
class RelayedConnection {
public:
    // `finished` is called on one of the connection's threads once both
    // directions are done; the connection may then be destroyed.
    RelayedConnection(FileDescriptor client, FileDescriptor target, Path& path, std::function<void()> finished);
    ~RelayedConnection();
    RelayedConnection(const RelayedConnection&) = delete;
    RelayedConnection& operator=(const RelayedConnection&) = delete;

    // Makes both directions return; the destructor waits for them.
    void stop();
    bool finished() const { return running_.load() == 0; }
    // Bytes carried and the most held on the way, each direction.
    std::string summary() const;

private:
    void carry(RelayDirection& direction);

    FileDescriptor client_;
    FileDescriptor target_;
    FileDescriptor stopSignal_;
    RelayDirection toTarget_;
    RelayDirection toClient_;
    std::function<void()> finished_;
    std::atomic<int> running_{2};
    std::atomic<bool> failed_{false};
    std::jthread toTargetThread_;
    std::jthread toClientThread_;
};

}  // namespace relay
