// A small JSON reader for the tool's --json output: parses a whole document or reports where it fails.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorvel48::test {

// Turns JSON text into a tree of Json nodes, or stops at the first error and reports its offset.
// JsonReader::Parse starts Value, which calls itself for nested arrays and objects and uses String
// for texts and keys; they share one position that moves forward through the text. A node's `type`
// tells which field holds its content. Lookups of an absent key or index return a Null node, so a
// test can chain them without checks.
struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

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
    // A node that is no number gives 0. A double holds integers exactly up to 2^53, so 32-bit
    // masks come through unchanged; the value must not be negative.
    uint64_t U() const { return static_cast<uint64_t>(number); }
};

class JsonReader {
public:
    // Empty error: `out` holds the document.
    static bool Parse(const std::string& text, Json* out, std::string* error)
    {
        JsonReader r(text);
        *out = Json{};
        bool ok = r.Value(out);
        r.Space();
        // Value stops after one value, so the rest has to be checked here: {} x fails at offset 3.
        if (ok && r.at_ != text.size()) ok = r.Fail("text after the document");
        if (!ok) *error = r.error_;
        return ok;
    }

private:
    explicit JsonReader(const std::string& text) : s_(text) {}

    bool Fail(const std::string& what)
    {
        error_ = what + " at offset " + std::to_string(at_);
        return false;
    }
    void Space()
    {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_])) != 0) ++at_;
    }
    bool Literal(const char* word)
    {
        size_t n = std::char_traits<char>::length(word);
        // compare clips to what is left, so a cut word such as tru simply differs. The position
        // moves only on a match, which lets Value try the next word.
        if (s_.compare(at_, n, word) != 0) return false;
        at_ += n;
        return true;
    }
    bool String(std::string* out)
    {
        if (at_ >= s_.size() || s_[at_] != '"') return Fail("expected a string");
        ++at_;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
            if (c == '\\') {
                if (at_ >= s_.size()) return Fail("cut escape");
                char e = s_[at_++];
                if (e == 'u') {
                    if (at_ + 4 > s_.size()) return Fail("cut \\u escape");
                    c = static_cast<char>(std::strtol(s_.substr(at_, 4).c_str(), nullptr, 16));
                    at_ += 4;
                } else if (e == 'n') {
                    c = '\n';
                } else if (e == '"' || e == '\\' || e == '/') {
                    c = e;
                } else {
                    return Fail("unknown escape");
                }
            }
            out->push_back(c);
        }
        if (at_ >= s_.size()) return Fail("unterminated string");
        ++at_;
        return true;
    }
    bool Value(Json* v)
    {
        Space();
        if (at_ >= s_.size()) return Fail("unexpected end");
        char c = s_[at_];
        if (c == '{') {
            v->type = Json::Type::Object;
            ++at_;
            Space();
            // The empty object is handled apart because the loop demands a member each time round;
            // that also makes {"a":1,} an error, as String finds the brace.
            if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
            for (;;) {
                Space();
                std::string key;
                if (!String(&key)) return false;
                // Has to come before members[key], which would create the entry and let a second
                // value run into the first.
                if (v->members.count(key) != 0) return Fail("duplicate key '" + key + "'");
                Space();
                if (at_ >= s_.size() || s_[at_++] != ':') return Fail("expected ':'");
                if (!Value(&v->members[key])) return false;
                Space();
                if (at_ < s_.size() && s_[at_] == ',') { ++at_; continue; }
                if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
                return Fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v->type = Json::Type::Array;
            ++at_;
            Space();
            if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
            for (;;) {
                v->items.emplace_back();
                // The pointer stays good during the call, since nested values go into the
                // element's own containers and not into this vector.
                if (!Value(&v->items.back())) return false;
                Space();
                if (at_ < s_.size() && s_[at_] == ',') { ++at_; continue; }
                if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
                return Fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v->type = Json::Type::String;
            return String(&v->text);
        }
        if (Literal("true")) { v->type = Json::Type::Bool; v->boolean = true; return true; }
        if (Literal("false")) { v->type = Json::Type::Bool; return true; }
        if (Literal("null")) return true;
        const char* begin = s_.c_str() + at_;
        char* end = nullptr;
        v->number = std::strtod(begin, &end);
        // strtod would also take inf, nan or +1, which the check of the first character refuses.
        if (end == begin || !(c == '-' || std::isdigit(static_cast<unsigned char>(c)) != 0)) return Fail("bad value");
        v->type = Json::Type::Number;
        at_ += static_cast<size_t>(end - begin);
        return true;
    }

    // A reference, so the text must outlive the reader; Parse keeps the reader local to its call.
    const std::string& s_;
    size_t at_ = 0;
    std::string error_;
};

}  // namespace zorvel48::test
