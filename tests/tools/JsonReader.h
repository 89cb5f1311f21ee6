// The tools' --json output read back with nlohmann::json, into a plain tree the tests index: a whole
// document is parsed or the reason it fails is given. A key given twice in one object is refused.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zorvel48::test {

// Turns a whole JSON text into a tree of Json nodes that a test can index by key or position
// without checking each step. JsonReader::Parse lets nlohmann::json read the text while a callback
// notes the keys of every open object, and Convert then copies the result node by node. Each node
// fills the fields that belong to its type and leaves the rest at their defaults. A lookup that
// finds nothing yields a Null node, so a chain of lookups into an absent part ends in empty text
// or zero.
struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    uint64_t whole = 0;           // the exact value of a non-negative whole number
    bool isWhole = false;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // Tells an absent key from one whose value is null, which operator[] shows alike.
    bool Has(const std::string& key) const { return type == Type::Object && members.count(key) != 0; }
    const Json& operator[](const std::string& key) const
    {
        static const Json kNull;
        auto it = members.find(key);
        return it == members.end() ? kNull : it->second;
    }
    const Json& operator[](size_t i) const
    {
        static const Json kNull;
        return i < items.size() ? items[i] : kNull;
    }
    // Takes whole where it is set, because a double is exact for every whole number only up to
    // 2^53: 9007199254740993 would come back as 9007199254740992.
    uint64_t U() const { return isWhole ? whole : static_cast<uint64_t>(number); }
};

class JsonReader {
public:
    // True: `out` holds the document. False: `error` says why.
    static bool Parse(const std::string& text, Json* out, std::string* error)
    {
        *out = Json{};
        // nlohmann's finished object holds one value per key, so a repeat can be seen only during
        // the parse. The stack gives each nested object its own list: {"a":{"a":1}} passes,
        // {"a":1,"a":2} does not.
        std::vector<std::vector<std::string>> keys;   // per open object
        std::string duplicate;
        auto check = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            using Event = nlohmann::json::parse_event_t;
            if (event == Event::object_start) keys.emplace_back();
            if (event == Event::object_end && !keys.empty()) keys.pop_back();
            if (event == Event::key && !keys.empty()) {
                const std::string key = parsed.get<std::string>();
                for (const std::string& k : keys.back()) {
                    if (k == key && duplicate.empty()) duplicate = key;
                }
                keys.back().push_back(key);
            }
            return true;
        };
        nlohmann::json document;
        try {
            document = nlohmann::json::parse(text, check);
        } catch (const nlohmann::json::parse_error& e) {
            *error = e.what();
            return false;
        }
        if (!duplicate.empty()) {
            *error = "duplicate key '" + duplicate + "'";
            return false;
        }
        Convert(document, out);
        return true;
    }

private:
    static void Convert(const nlohmann::json& from, Json* to)
    {
        switch (from.type()) {
        case nlohmann::json::value_t::boolean:
            to->type = Json::Type::Bool;
            to->boolean = from.get<bool>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            to->isWhole = true;
            to->whole = from.get<uint64_t>();
            to->type = Json::Type::Number;
            to->number = from.get<double>();
            break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_float:
            to->type = Json::Type::Number;
            to->number = from.get<double>();
            break;
        case nlohmann::json::value_t::string:
            to->type = Json::Type::String;
            to->text = from.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            to->type = Json::Type::Array;
            // The reference from emplace_back stays valid during the recursion, which grows the
            // child's own items and not this vector.
            for (const nlohmann::json& item : from) Convert(item, &to->items.emplace_back());
            break;
        case nlohmann::json::value_t::object:
            to->type = Json::Type::Object;
            for (const auto& [key, value] : from.items()) Convert(value, &to->members[key]);
            break;
        default:
            break;
        }
    }
};

}  // namespace zorvel48::test
