// Machine-readable output: a small streaming JSON writer and the rig's state in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvel48::tool {

struct RigView;

class JsonWriter {
public:
    JsonWriter& BeginObject(const char* key = nullptr);
    JsonWriter& EndObject();
    JsonWriter& BeginArray(const char* key = nullptr);
    JsonWriter& EndArray();
    JsonWriter& Number(const char* key, uint64_t value);
    JsonWriter& Real(const char* key, double value);
    JsonWriter& Bool(const char* key, bool value);
    JsonWriter& String(const char* key, const std::string& value);
    const std::string& Text() const { return out_; }

private:
    void Key(const char* key);
    void Quote(const std::string& value);
    std::string out_;
    std::vector<bool> first_;   // per open container: nothing written in it yet
};

std::string RigJson(const RigView& rig);

}  // namespace zorvel48::tool
