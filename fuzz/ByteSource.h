// The bytes a fuzzed case is made of, from a libFuzzer input or a seeded generator alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvel48::fuzz {

// Past the end every byte reads 0, so any input makes a whole case.
class ByteSource {
public:
    ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return offset_ >= size_; }
    uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t Dword() { return static_cast<uint32_t>(Word()) | static_cast<uint32_t>(Word()) << 16; }
    uint64_t Qword() { return static_cast<uint64_t>(Dword()) | static_cast<uint64_t>(Dword()) << 32; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace zorvel48::fuzz
