#pragma once

#include <cstdint>
#include <list>
#include <mutex>

namespace tray {

// The connect attempts under way, each with the index of the server it is
// for. An attempt may take half a minute; meanwhile its server may be
// disconnected, saved with other settings or deleted, a record before it may
// be deleted so that it moves down one index, or the program may exit. What
// the attempt brings back is kept only while it is current. A moved attempt
// is made again under its new index: the record it read may already have
// been the one that moved into its old place. Not synchronised: the tray uses
// it under its own lock.
class AttemptsInFlight {
public:
    enum class Standing { current, moved, retired };
    struct Attempt {
        std::int64_t index;
        Standing standing = Standing::current;
    };
    using Handle = std::list<Attempt>::iterator;

    Handle add(std::int64_t index);
    void remove(Handle attempt);
    // Whether an attempt for `index` is under way that is not retired.
    bool underWay(std::int64_t index) const;
    // What the attempts for `index` bring back belongs to nobody.
    void retire(std::int64_t index);
    void retireAll();
    // Record `index` was taken out of the list: its attempts are retired and
    // those for the records after it move down one index.
    void deleted(std::int64_t index);

private:
    std::list<Attempt> attempts_;
};

// One attempt, registered for as long as this lives. It is made with the
// caller's hold of the tray's lock; the destructor takes that lock again when
// the caller has let it go, and leaves it held.
class RegisteredAttempt {
public:
    RegisteredAttempt(std::unique_lock<std::mutex>& held, AttemptsInFlight& attempts, std::int64_t index)
        : held_(held), attempts_(attempts), handle_(attempts.add(index)) {}
    ~RegisteredAttempt() {
        if (!held_.owns_lock()) held_.lock();
        attempts_.remove(handle_);
    }
    RegisteredAttempt(const RegisteredAttempt&) = delete;
    RegisteredAttempt& operator=(const RegisteredAttempt&) = delete;

    // Only while the lock is held.
    AttemptsInFlight::Attempt& operator*() const { return *handle_; }
    AttemptsInFlight::Attempt* operator->() const { return &*handle_; }

private:
    std::unique_lock<std::mutex>& held_;
    AttemptsInFlight& attempts_;
    const AttemptsInFlight::Handle handle_;
};

}  // namespace tray
