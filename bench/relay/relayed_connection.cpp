/*
 * Carries one connection with two threads, one per direction, that share both sockets and one stop
 * event. Each thread runs its direction inside carry; a direction that does not end normally stops
 * the other as well. The thread that finishes last prepares the reset, if one is due, and reports
 * the end.
 */
#include "relay/relayed_connection.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "relay/loopback.h"

namespace relay {

namespace {

FileDescriptor newEventFd() {
    FileDescriptor event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (event.get() < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    return event;
}

std::string megabytes(std::size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

}  // namespace

RelayedConnection::RelayedConnection(FileDescriptor client, FileDescriptor target, Path& path,
                                     std::function<void()> finished)
    : client_(std::move(client)),
      target_(std::move(target)),
      stopSignal_(newEventFd()),
      toTarget_(client_.get(), target_.get(), path.toTarget, path.delay, stopSignal_.get()),
      toClient_(target_.get(), client_.get(), path.toClient, path.delay, stopSignal_.get()),
      finished_(std::move(finished)),
      toTargetThread_([this] { carry(toTarget_); }),
      toClientThread_([this] { carry(toClient_); }) {}

// The threads, the last members, are joined before anything they use goes.
RelayedConnection::~RelayedConnection() { stop(); }

// Nobody reads the event, so it stays readable: one write stops both threads, and calling this
// again does no harm.
void RelayedConnection::stop() {
    const std::uint64_t one = 1;
    (void)!::write(stopSignal_.get(), &one, sizeof one);
}

void RelayedConnection::carry(RelayDirection& direction) {
    if (direction.run() != RelayDirection::Outcome::ended) {
        // Set before the count goes down, so that the last thread is sure to see it.
        failed_ = true;
        stop();
    }
    // fetch_sub returns the value before the subtraction: the first thread gets 2 and leaves, the
    // second gets 1 and goes on.
    if (running_.fetch_sub(1) != 1) return;
    if (failed_) {
        resetOnClose(client_.get());
        resetOnClose(target_.get());
    }
    finished_();
}

// Call it once finished() is true, because the directions' counters are plain values that their
// threads write.
std::string RelayedConnection::summary() const {
    return "to target " + megabytes(toTarget_.carriedBytes()) + " (at most " + megabytes(toTarget_.peakHeldBytes()) +
           " on the way), to client " + megabytes(toClient_.carriedBytes()) + " (at most " +
           megabytes(toClient_.peakHeldBytes()) + " on the way)" + (failed_ ? ", ended by a failure or stop" : "");
}

}  // namespace relay
