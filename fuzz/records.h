#pragma once

// How the session fuzz targets cut their input into the server's messages:
// a setup byte, then records of a 2-byte big-endian length and that many
// bytes (fewer when the input ends first). Lengths from 0xFF00 up are not
// messages but harness actions: the low byte is the action, one argument
// byte follows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ssh/wire/reader.h"

namespace fuzzing {

struct Record {
    bool action = false;
    std::uint8_t code = 0;      // the action
    std::uint8_t argument = 0;  // the action's argument
    ssh::wire::ByteView message;
};

class Records {
public:
    explicit Records(ssh::wire::ByteView input) : rest_(input) {}

    std::optional<Record> next() {
        if (rest_.size() < 2) return std::nullopt;
        const std::size_t length = std::size_t(rest_[0]) << 8 | rest_[1];
        rest_ = rest_.subspan(2);
        Record record;
        if (length >= 0xFF00) {
            record.action = true;
            record.code = std::uint8_t(length & 0xFF);
            if (!rest_.empty()) {
                record.argument = rest_[0];
                rest_ = rest_.subspan(1);
            }
            return record;
        }
        const std::size_t taken = length < rest_.size() ? length : rest_.size();
        record.message = rest_.first(taken);
        rest_ = rest_.subspan(taken);
        return record;
    }

private:
    ssh::wire::ByteView rest_;
};

}  // namespace fuzzing
