/*
 * Wraps a std::string whose size stays at or below Capacity. The constructors and assignments that
 * take a text go through assign, while the two += operators work from the space left, and
 * operator+ applies += to a copy of its left side. Readers get const access or a copied byte, so
 * the text grows only through these members.
 */
#pragma once
// A text of at most 255 bytes. Every way of filling one cuts the text to its
// first 255 bytes, so a longer text can never slip through unnoticed.
#include <cstddef>
#include <string>
#include <string_view>

class ShortString {
public:
    static constexpr std::size_t Capacity = 255;

    ShortString() = default;
    ShortString(std::string_view Text) { assign(Text); }
    // A null pointer gives an empty text, because a string_view must not be built from null.
    ShortString(const char* Text) { assign(Text ? std::string_view(Text) : std::string_view()); }
    ShortString(const std::string& Text) { assign(Text); }

    ShortString& operator=(std::string_view Text) {
        assign(Text);
        return *this;
    }
    ShortString& operator=(const char* Text) { return *this = std::string_view(Text ? Text : ""); }
    ShortString& operator=(const std::string& Text) { return *this = std::string_view(Text); }

    ShortString& operator+=(std::string_view Text) {
        // The subtraction relies on size() never exceeding Capacity, or the unsigned result would
        // wrap and lift the limit. With 250 bytes held, a 10-byte Text adds only its first 5.
        Value.append(Text.substr(0, Capacity - Value.size()));
        return *this;
    }
    ShortString& operator+=(char C) {
        if (Value.size() < Capacity) Value.push_back(C);
        return *this;
    }

    const std::string& str() const { return Value; }
    operator const std::string&() const { return Value; }
    std::string_view view() const { return Value; }
    const char* c_str() const { return Value.c_str(); }
    std::size_t size() const { return Value.size(); }
    std::size_t length() const { return Value.size(); }
    bool empty() const { return Value.empty(); }
    char operator[](std::size_t I) const { return Value[I]; }

    friend bool operator==(const ShortString& A, const ShortString& B) = default;
    // B is compared uncut, so a value filled from a 300-byte text does not equal that text.
    friend bool operator==(const ShortString& A, std::string_view B) { return A.Value == B; }

private:
    void assign(std::string_view Text) { Value.assign(Text.substr(0, Capacity)); }
    std::string Value;
};

inline ShortString operator+(const ShortString& A, std::string_view B) {
    ShortString R = A;
    R += B;
    return R;
}
