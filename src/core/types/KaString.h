#pragma once

#include "core/types/KaCaseSensitivity.h"
#include "core/types/KaList.h"

#include <cstdint>
#include <functional>
#include <string>

// The text value of the whole system: one UTF-8 byte string. Every length,
// position and count is in bytes. It derives from the standard byte string so
// that all of the standard members (size, find, c_str, iteration, +=) come for
// free; members whose standard form returns a plain string are redefined to
// return a KaString.
class KaString : public std::string {
public:
    // The standard constructors (ranges, string views, initializer lists, ...);
    // the forms below replace the ones with the same signature.
    using std::string::string;

    KaString() = default;
    KaString(const char* text) : std::string(text ? text : "") {}
    KaString(const char* text, size_type length) : std::string(text, length) {}
    KaString(const std::string& text) : std::string(text) {}
    KaString(std::string&& text) noexcept : std::string(std::move(text)) {}
    KaString(size_type count, char c) : std::string(count, c) {}

    const std::string& toStdString() const { return *this; }

    // Concatenation always gives a KaString, whichever side the plain text is on
    // (see also the free forms below the class). A null C string counts as empty.
    KaString operator+(const KaString& other) const;
    KaString operator+(const std::string& other) const;
    KaString operator+(std::string&& other) const;
    KaString operator+(const char* other) const;
    KaString operator+(char other) const;
    // An integer is not silently taken for a character; KaString::number formats numbers.
    KaString operator+(int) const = delete;

    using std::string::operator+=;
    KaString& operator+=(const std::string& other) {
        append(other);
        return *this;
    }
    KaString& operator+=(const char* other) {
        if (other)
            append(other);
        return *this;
    }
    KaString& operator+=(char other) {
        push_back(other);
        return *this;
    }

    // Removes space, tab, line feed and carriage return at both ends; other bytes stay.
    KaString trimmed() const;
    // Lowers the ASCII capitals only; bytes of multi-byte sequences are never touched.
    KaString toLower() const;

    // Leading and inner empty pieces are kept; one trailing empty piece is dropped.
    KaList<KaString> split(char separator) const;
    // As above; a null or empty separator gives no pieces.
    KaList<KaString> split(const char* separator) const;

    using std::string::replace;
    // Replaces every occurrence left to right; replaced text is never searched again.
    void replace(const KaString& search, const KaString& replacement);

    // Fills the first "%<digits>" placeholder (by text order) with the argument.
    KaString arg(const KaString& argument) const;

    // Never fails: a bad position gives the empty text, a negative or too long length the rest.
    KaString mid(int position, int length = -1) const;
    // A position past the end throws std::out_of_range.
    KaString substr(std::uint64_t position = 0, std::uint64_t length = npos) const;

    // A null text counts as empty, and the empty text occurs everywhere.
    bool contains(const char* text, Ka::CaseSensitivity cs = Ka::CaseSensitive) const;
    bool contains(const std::string& text, Ka::CaseSensitivity cs = Ka::CaseSensitive) const;
    bool startsWith(const KaString& prefix, Ka::CaseSensitivity cs = Ka::CaseSensitive) const;
    bool endsWith(const KaString& suffix, Ka::CaseSensitivity cs = Ka::CaseSensitive) const;

    // One wide character per code point; throws std::runtime_error on invalid UTF-8.
    // An unfinished sequence at the very end is dropped, not an error.
    std::wstring toStdWString() const;
    // Gives the empty text when a character cannot be encoded.
    static KaString fromWString(const std::wstring& text);

    // Numbers (parsing in the "C" locale, underscores ignored).
    static bool parseIntegerString(const std::string& text, long long& result);
    int toInt(bool* ok = nullptr) const;
    long long toLongLong(bool* ok = nullptr) const;
    float toFloat(bool* ok = nullptr) const;
    bool parseNumericDouble(double& result) const;

    static KaString number(int value, int base = 10);
    static KaString number(long value, int base = 10);
    static KaString number(long long value, int base = 10);
    static KaString number(unsigned int value, int base = 10);
    static KaString number(unsigned long value, int base = 10);
    static KaString number(unsigned long long value, int base = 10);

    // AES helpers (ECB, PKCS#7, key from SHA-256 of the key text, Base64 text form).
    // Failures are logged and give the empty text.
    KaString encryptAES(const KaString& key) const;
    KaString decryptAES(const KaString& key) const;

private:
    void replaceShrinking_(const KaString& search, const KaString& replacement, std::size_t firstMatch);

    template <typename T>
    static KaString numberSignedImpl_(T value, int base);
    template <typename T>
    static KaString numberUnsignedImpl_(T value, int base);
};

KaString operator+(const char* left, const KaString& right);
KaString operator+(char left, const KaString& right);
KaString operator+(int left, const KaString& right) = delete;
KaString operator+(const std::string& left, const KaString& right);
KaString operator+(std::string&& left, const KaString& right);

// Readable class name from a compiler-encoded type name ("8KaObject" -> "KaObject").
KaString KaDemangleClassName(const char* encodedName);

template <>
struct std::hash<KaString> {
    std::size_t operator()(const KaString& text) const noexcept { return std::hash<std::string>{}(text); }
};
