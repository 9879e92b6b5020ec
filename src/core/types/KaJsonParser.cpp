// The JSON reader of KaJsonDocument. Nested arrays and objects are kept on an
// explicit stack of open containers rather than on the call stack, so a
// document's depth never costs call-stack space. Depth is still bounded
// (maxNestingDepth): input from files and other processes cannot make values
// of unbounded depth for the code that walks them.

#include "core/types/KaJsonDocument.h"

#include "core/types/KaJsonContainers.h"

#include "core/types/KaJsonEscape.h"
#include "core/types/KaJsonObject.h"
#include "core/types/KaJsonWorkList.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <forward_list>
#include <iterator>
#include <locale.h>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// White space as the C library's isspace sees it in the "C" locale.
bool isSpace(unsigned char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool isDigit(unsigned char byte) {
    return byte >= '0' && byte <= '9';
}

bool isAsciiLetter(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

int hexValue(unsigned char byte) {
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

void appendUtf8(std::vector<char>& output, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        output.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        const char bytes[2] = {static_cast<char>(0xC0 | (codePoint >> 6)),
                               static_cast<char>(0x80 | (codePoint & 0x3F))};
        output.insert(output.end(), bytes, bytes + 2);
    } else if (codePoint < 0x10000) {
        const char bytes[3] = {static_cast<char>(0xE0 | (codePoint >> 12)),
                               static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (codePoint & 0x3F))};
        output.insert(output.end(), bytes, bytes + 3);
    } else {
        const char bytes[4] = {
            static_cast<char>(0xF0 | (codePoint >> 18)), static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)), static_cast<char>(0x80 | (codePoint & 0x3F))};
        output.insert(output.end(), bytes, bytes + 4);
    }
}

// The "C" locale for number conversions, whatever locale the process runs in.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// strtod's range error covers overflow and underflow. Only overflow rejects a
// number: an underflowing decimal reads as its subnormal or zero value, so
// that every double the writer prints (subnormals and six-digit texts just
// below the smallest normal among them) reads back.
bool isOverflow(double value) {
    return errno == ERANGE && std::isinf(value);
}

// strtod semantics in the "C" locale: whole text consumed, no overflow.
bool convertDoubleStrict(const char* begin, const char* end, double& result) {
    const std::string token(begin, end);
    char* stop = nullptr;
    errno = 0;
    const double value = strtod_l(token.c_str(), &stop, cLocale());
    if (stop == token.c_str() || stop != token.c_str() + token.size() || isOverflow(value))
        return false;
    result = value;
    return true;
}

// Fast path for a token the grammar has already checked. Results that are not
// normal numbers (zero, subnormal, out of range) go through strtod so that its
// overflow verdict holds exactly.
bool convertDoubleToken(const char* begin, const char* end, double& result) {
    double value = 0.0;
    const auto converted = std::from_chars(begin, end, value);
    if (converted.ec == std::errc() && converted.ptr == end && std::isnormal(value)) {
        result = value;
        return true;
    }
    return convertDoubleStrict(begin, end, result);
}

// Up to this many digits an integer token cannot overflow 64 bits.
constexpr std::uint64_t maxExactIntegerDigits = 18;
// Up to this many digits a decimal mantissa is below 2^53, so the double
// holds it exactly.
constexpr std::uint64_t maxExactMantissaDigits = 15;

// mantissa × 10^exponent for a mantissa below 2^53 and a power of ten that
// a double holds exactly (up to 10^22): one multiplication or division, which
// IEEE arithmetic rounds correctly, so the result is the one strtod gives.
// False for every other case (and for zero, whose sign strtod decides).
bool exactDecimal(std::uint64_t mantissa, std::int64_t exponent, double& result) {
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
#if FLT_EVAL_METHOD != 0
    return false;
#endif
    if (mantissa == 0 || exponent < -22 || exponent > 22)
        return false;
    const auto exact = static_cast<double>(mantissa);
    result = exponent < 0 ? exact / powers[-exponent] : exact * powers[exponent];
    return true;
}

// Base-10 integer of a token of an optional '-' and digits; false on overflow.
bool convertIntegerToken(const char* begin, const char* end, std::int64_t& result) {
    const bool negative = *begin == '-';
    if (negative)
        ++begin;
    const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    std::uint64_t magnitude = 0;
    for (const char* p = begin; p != end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - '0';
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    result = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// True when toLongLong's automatic base reads all of an optional '-' and
// digits: a leading zero selects octal, where an 8 or 9 would end the reading.
bool readsWholeAsInteger(const std::string& text) {
    const std::size_t first = text[0] == '-' ? 1 : 0;
    if (text[first] != '0')
        return true;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(first), text.end(),
                       [](char digit) { return digit <= '7'; });
}

// A quoted '-' and digits: Int as toLongLong reads it ("010" is 8); a text it
// cannot read whole ("09", beyond 64 bits) stays a String, so no text is lost.
KaJsonValue classifyQuotedDigits(std::string&& text) {
    if (!readsWholeAsInteger(text))
        return KaJsonValue(std::move(text));
    bool ok = false;
    const long long value = KaString(text).toLongLong(&ok);
    if (!ok)
        return KaJsonValue(std::move(text));
    return KaJsonValue(value);
}

// A quoted decimal: Double at single precision, as toFloat reads it. A text
// that reads as no finite float stays a String rather than becoming an
// infinity, which the writer could only write as null.
KaJsonValue classifyQuotedDecimal(std::string&& text) {
    double wide = 0.0;
    if (!KaString(text).parseNumericDouble(wide))
        return KaJsonValue(std::move(text));
    const float narrow = static_cast<float>(wide);
    if (!std::isfinite(narrow))
        return KaJsonValue(std::move(text));
    return KaJsonValue(static_cast<double>(narrow));
}

constexpr std::uint64_t noPlainEnd = ~std::uint64_t(0);

// For a string whose opening quote is at 'quote' and whose body needs no
// decoding, the index of its closing quote; noPlainEnd when an escape, a
// control byte or the end of the text comes first (parseString then reads
// it, errors included).
std::uint64_t plainStringEnd(const char* data, std::uint64_t size, std::uint64_t quote) {
    const std::uint64_t p = kajson::plainRunEnd(data, quote + 1, size);
    return p < size && data[p] == '"' ? p : noPlainEnd;
}

// False when classifyQuotedText keeps the text as it is, by its first byte.
bool mayReadAsOtherKind(const char* text, std::size_t length) {
    if (length == 0)
        return false;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    return first == 't' || first == 'f' || first == 'n' || first == '-' || first == '.' || isDigit(first);
}

// Quoted texts that look like booleans, null or numbers are read as those kinds.
KaJsonValue classifyQuotedText(std::string&& text) {
    if (text.empty())
        return KaJsonValue(std::move(text));
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (first == 't' && text == "true")
        return KaJsonValue(true);
    if (first == 'f' && text == "false")
        return KaJsonValue(false);
    if (first == 'n' && text == "null")
        return KaJsonValue();
    if (first != '-' && first != '.' && !isDigit(first))
        return KaJsonValue(std::move(text));
    std::size_t digits = 0;
    std::size_t points = 0;
    for (std::size_t i = first == '-' ? 1 : 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (isDigit(byte))
            ++digits;
        else if (byte == '.')
            ++points;
        else
            return KaJsonValue(std::move(text));
    }
    if (digits == 0 || points > 1)
        return KaJsonValue(std::move(text));
    if (points == 0)
        return classifyQuotedDigits(std::move(text));
    return classifyQuotedDecimal(std::move(text));
}

// Kind of a decrypted unquoted token.
KaJsonValue classifyDecryptedToken(KaString&& text) {
    if (text == "true")
        return KaJsonValue(true);
    if (text == "false")
        return KaJsonValue(false);
    if (text == "null")
        return KaJsonValue();
    if (text.empty())
        return KaJsonValue(std::move(text));
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    char* stop = nullptr;
    errno = 0;
    if (text.find_first_of(".eE") == std::string::npos) {
        const long long value = strtoll_l(begin, &stop, 10, cLocale());
        if (stop == end && errno != ERANGE)
            return KaJsonValue(value);
    } else {
        const double value = strtod_l(begin, &stop, cLocale());
        if (stop == end && !isOverflow(value))
            return KaJsonValue(value);
    }
    return KaJsonValue(std::move(text));
}

// The order of KaJsonObject's names.
constexpr KaJsonNameLess nameLess{};

// Names are short: compared inline rather than through a library call.
bool sameName(std::string_view left, std::string_view right) {
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (left[i] != right[i])
            return false;
    return true;
}

// The first eight bytes of a name as a number that orders as the bytes do
// (unsigned, missing bytes as zero): most names differ there, and sorting
// then compares one number instead of bytes.
std::uint64_t namePrefix(std::string_view name) {
    std::uint64_t prefix = 0;
    const std::size_t length = name.size() < 8 ? name.size() : 8;
    for (std::size_t i = 0; i < length; ++i)
        prefix |= std::uint64_t(static_cast<unsigned char>(name[i])) << (56 - 8 * i);
    return prefix;
}

// The same for a name in the text with at least eight bytes after its start:
// one load instead of a byte at a time.
std::uint64_t namePrefixInText(const char* name, std::size_t length) {
    if constexpr (std::endian::native != std::endian::little)
        return namePrefix(std::string_view(name, length));
    std::uint64_t word = kajson::loadWord(name);
    if (length < 8)
        word &= (std::uint64_t(1) << (8 * length)) - 1;
    return __builtin_bswap64(word);
}

// One member read but not yet stored: objects get their members when they
// close. The name is viewed where it stands in the text, or, when it had
// escapes, in the parse's list of decoded names.
struct PendingMember {
    std::string_view name;
    std::uint64_t prefix;
    KaJsonValue value;
};

// KaJsonObject's name order: different prefixes decide it alone; equal
// ones (a name may be shorter than eight bytes or hold zero bytes) leave
// it to the whole names.
bool pendingLess(const PendingMember& left, const PendingMember& right) {
    if (left.prefix != right.prefix)
        return left.prefix < right.prefix;
    return nameLess(left.name, right.name);
}

// Objects of up to this many members are put in order through an index
// array on the stack, so that no member is moved while sorting.
constexpr std::size_t maxIndexSorted = 32;

// Writes into order the positions of 'count' members in name order; of equal
// names the later one comes last (a stable insertion sort).
void sortMemberIndexes(const PendingMember* members, std::size_t count, std::uint32_t* order) {
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t hole = i;
        while (hole > 0 && pendingLess(members[i], members[order[hole - 1]])) {
            order[hole] = order[hole - 1];
            --hole;
        }
        order[hole] = static_cast<std::uint32_t>(i);
    }
}

} // namespace

namespace kajson {

// Fills an empty object with members already in name order, each name once,
// straight into its block: no search and no shift per member.
struct ObjectFiller {
    KaJsonObject& object;
    Arena& arena;

    void reserve(std::size_t count) { object.members_.reserve(count); }
    void append(std::string_view name, KaJsonValue&& value) {
        auto& member = object.members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                                                    std::forward_as_tuple(std::move(value)));
        Containers::clearMoved(value);
        Containers::noteHeapText(arena, member.first);
        Containers::noteHeapText(arena, member.second);
    }
};

} // namespace kajson

// All state of one parse. Open arrays and objects wait on 'open' until their
// closing bracket; the innermost is at the back.
struct KaJsonDocument::ParseContext {
    // The elements of an array and the members of an object wait on shared
    // stacks until it closes. An array then moves its elements into storage
    // of their exact size: a long array is never regrown, and its one large
    // block is taken after its elements' small ones (see KaJsonWorkList.h on
    // large blocks). An object sorts its members by name, drops repeated
    // names and moves the rest into its member block, taken at its exact size
    // in one go: no search per member and no regrown block.
    struct OpenContainer {
        bool isObject;
        // Index of the first element or member on its stack.
        std::size_t start;
        // An object's storage, made when it opens so that it lies in memory
        // before its members.
        KaJsonValue object;
    };

    const KaString& text;
    const char* data;
    std::uint64_t size;
    std::uint64_t& position;
    const KaString& key;
    KaString& errorText;
    std::vector<OpenContainer> localOpen;
    kajson::WorkList<OpenContainer> openList{localOpen};
    std::vector<OpenContainer>& open = openList.items();
    std::vector<KaJsonValue> localElements;
    kajson::WorkList<KaJsonValue> elementList{localElements};
    std::vector<KaJsonValue>& elements = elementList.items();
    std::vector<PendingMember> localMembers;
    kajson::WorkList<PendingMember> memberList{localMembers};
    std::vector<PendingMember>& members = memberList.items();
    // Decoded names stay in place while views of them wait on 'members'.
    std::forward_list<std::string> decodedNames;

    // Objects and arrays of the document, with their blocks.
    kajson::Arena& arena;

    ParseContext(const KaString& source, std::uint64_t& pos, const KaString& aesKey, KaString& error,
                 kajson::Arena& storage)
        : text(source), data(source.data()), size(source.size()), position(pos), key(aesKey), errorText(error),
          arena(storage) {}

    bool atEnd() const { return position >= size; }
    unsigned char current() const { return static_cast<unsigned char>(data[position]); }

    // Loops over the text work on local copies: position is the caller's,
    // and a value in memory is reloaded after every store of a byte.
    void skipSpace() {
        std::uint64_t p = position;
        while (p < size && isSpace(static_cast<unsigned char>(data[p])))
            ++p;
        position = p;
    }

    bool fail(std::uint64_t index, const char* message) {
        reportError(errorText, text, index, message);
        return false;
    }

    KaJsonValue parseDocument();
    bool parseValue(KaJsonValue& value);
    bool openContainer(KaJsonValue& emptyValue, bool& opened);
    bool readMemberKey();
    bool closeContainers(KaJsonValue& value, bool& done);
    KaJsonValue finishObject(std::size_t start, KaJsonValue&& value);
    void noteDropped(const KaJsonValue& value);
    KaJsonValue finishArray(std::size_t start);
    bool parseQuoted(KaJsonValue& value);
    bool parseNumber(KaJsonValue& value);
    bool parseLiteral(KaJsonValue& value);
    std::optional<KaJsonValue> readKeyedToken();
};

KaJsonValue KaJsonDocument::ParseContext::parseDocument() {
    KaJsonValue value;
    for (;;) {
        // A value is expected at the position.
        skipSpace();
        if (atEnd()) {
            fail(position, "Unexpected end of JSON input");
            return KaJsonValue();
        }
        const unsigned char byte = current();
        if (byte == '[' || byte == '{') {
            bool opened = false;
            if (!openContainer(value, opened))
                return KaJsonValue();
            if (opened)
                continue;
        } else if (!parseValue(value)) {
            return KaJsonValue();
        }
        // A complete value: hand it to the open containers, closing those that end.
        bool done = false;
        if (!closeContainers(value, done))
            return KaJsonValue();
        if (done)
            return value;
    }
}

// Opens the array or object at the position. An empty one ("[]", "{}") is
// complete at once and left in emptyValue; otherwise it waits on the stack.
bool KaJsonDocument::ParseContext::openContainer(KaJsonValue& emptyValue, bool& opened) {
    const bool isObject = current() == '{';
    if (open.size() >= static_cast<std::size_t>(maxNestingDepth))
        return fail(position, "Maximum nesting depth exceeded");
    ++position;
    skipSpace();
    if (atEnd())
        return fail(position, isObject ? "Unterminated JSON object" : "Unterminated JSON array");
    if (current() == (isObject ? '}' : ']')) {
        ++position;
        emptyValue = isObject ? kajson::Containers::objectIn(arena)
                              : kajson::Containers::arrayIn(arena, elements.end(), elements.end());
        opened = false;
        return true;
    }
    if (isObject)
        open.push_back(OpenContainer{true, members.size(), kajson::Containers::objectIn(arena)});
    else
        open.push_back(OpenContainer{false, elements.size(), KaJsonValue()});
    opened = true;
    return isObject ? readMemberKey() : true;
}

// At the opening quote of a member name: reads it and the colon after it.
bool KaJsonDocument::ParseContext::readMemberKey() {
    if (current() != '"')
        return fail(position, "Expected string key in object");
    std::string_view name;
    std::uint64_t prefix = 0;
    const std::uint64_t plainEnd = plainStringEnd(data, size, position);
    if (plainEnd != noPlainEnd) {
        name = std::string_view(data + position + 1, plainEnd - position - 1);
        prefix = size - (position + 1) >= 8 ? namePrefixInText(name.data(), name.size()) : namePrefix(name);
        position = plainEnd + 1;
    } else {
        std::string decoded = parseString(text, position, errorText);
        if (!errorText.empty())
            return false;
        name = decodedNames.emplace_front(std::move(decoded));
        prefix = namePrefix(name);
    }
    skipSpace();
    if (atEnd() || current() != ':')
        return fail(position, "Expected ':' after object key");
    ++position;
    PendingMember& member = members.emplace_back();
    member.name = name;
    member.prefix = prefix;
    return true;
}

// Stores a complete value in the innermost open container and reads what
// follows it: a comma (then the next element or member starts, or a trailing
// comma closes) or the closing bracket, which completes that container in
// turn. done is set when the value is the root.
bool KaJsonDocument::ParseContext::closeContainers(KaJsonValue& value, bool& done) {
    for (;;) {
        if (open.empty()) {
            done = true;
            return true;
        }
        OpenContainer& container = open.back();
        const char closing = container.isObject ? '}' : ']';
        const char* unterminated = container.isObject ? "Unterminated JSON object" : "Unterminated JSON array";
        if (container.isObject)
            members.back().value = std::move(value);
        else
            kajson::Containers::noteHeapText(arena, elements.emplace_back(std::move(value)));
        kajson::Containers::clearMoved(value);
        skipSpace();
        if (atEnd())
            return fail(position, unterminated);
        unsigned char byte = current();
        if (byte == ',') {
            ++position;
            skipSpace();
            if (atEnd())
                return fail(position, unterminated);
            byte = current();
            if (byte != static_cast<unsigned char>(closing)) {
                done = false;
                return container.isObject ? readMemberKey() : true;
            }
        } else if (byte != static_cast<unsigned char>(closing)) {
            return fail(position,
                        container.isObject ? "Expected ',' or '}' in object" : "Expected ',' or ']' in array");
        }
        ++position;
        value = container.isObject ? finishObject(container.start, std::move(container.object))
                                   : finishArray(container.start);
        open.pop_back();
    }
}

// A member value dropped for a later one of the same name is destroyed with
// the member stack, and an object or array in it frees its texts then, some of
// which the arena noted already: the document is then released member by
// member, or those texts would be freed twice.
void KaJsonDocument::ParseContext::noteDropped(const KaJsonValue& value) {
    if (kajson::Containers::recordOf(value))
        arena.noteEdited();
}

// The object of the members from start on the member stack. Of repeated
// names the later value wins.
KaJsonValue KaJsonDocument::ParseContext::finishObject(std::size_t start, KaJsonValue&& value) {
    kajson::ObjectFiller filler{kajson::Containers::objectOf(value), arena};
    PendingMember* first = members.data() + start;
    const std::size_t count = members.size() - start;
    if (count <= maxIndexSorted) {
        std::uint32_t order[maxIndexSorted];
        sortMemberIndexes(first, count, order);
        // Of a run of equal names only the last stays.
        std::size_t unique = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (i + 1 < count && sameName(first[order[i]].name, first[order[i + 1]].name)) {
                noteDropped(first[order[i]].value);
                continue;
            }
            order[unique++] = order[i];
        }
        filler.reserve(unique);
        for (std::size_t i = 0; i < unique; ++i)
            filler.append(first[order[i]].name, std::move(first[order[i]].value));
    } else {
        const auto begin = members.begin() + static_cast<std::ptrdiff_t>(start);
        std::stable_sort(begin, members.end(), pendingLess);
        std::size_t unique = 0;
        for (auto member = begin; member != members.end(); ++member)
            if (member + 1 == members.end() || !sameName(member->name, (member + 1)->name))
                ++unique;
        filler.reserve(unique);
        for (auto member = begin; member != members.end(); ++member) {
            if (member + 1 != members.end() && sameName(member->name, (member + 1)->name)) {
                noteDropped(member->value);
                continue;
            }
            filler.append(member->name, std::move(member->value));
        }
    }
    members.resize(start);
    return std::move(value);
}

KaJsonValue KaJsonDocument::ParseContext::finishArray(std::size_t start) {
    const auto first = elements.begin() + static_cast<std::ptrdiff_t>(start);
    KaJsonValue value =
        kajson::Containers::arrayIn(arena, std::make_move_iterator(first), std::make_move_iterator(elements.end()));
    for (auto element = first; element != elements.end(); ++element)
        kajson::Containers::clearMoved(*element);
    elements.erase(first, elements.end());
    return value;
}

// A value that is not an array or object, at a non-space byte.
bool KaJsonDocument::ParseContext::parseValue(KaJsonValue& value) {
    const unsigned char byte = current();
    if (byte == '"')
        return parseQuoted(value);
    const bool numberOrLiteral = byte == '-' || isDigit(byte) || byte == 't' || byte == 'f' || byte == 'n';
    if (!key.empty()) {
        // With a key every such token is an encrypted scalar.
        if (std::optional<KaJsonValue> decrypted = readKeyedToken()) {
            value = std::move(*decrypted);
            return true;
        }
    } else if (!numberOrLiteral) {
        return fail(position, "Invalid JSON token");
    }
    if (byte == 't' || byte == 'f' || byte == 'n')
        return parseLiteral(value);
    return parseNumber(value);
}

bool KaJsonDocument::ParseContext::parseQuoted(KaJsonValue& value) {
    std::string decoded;
    const std::uint64_t plainEnd = plainStringEnd(data, size, position);
    if (plainEnd != noPlainEnd) {
        const char* body = data + position + 1;
        const std::size_t length = plainEnd - position - 1;
        position = plainEnd + 1;
        // Most texts cannot be read as another kind: taken straight into the value.
        if (key.empty() && !mayReadAsOtherKind(body, length)) {
            kajson::Containers::setText(value, body, length);
            return true;
        }
        decoded.assign(body, length);
    } else {
        decoded = parseString(text, position, errorText);
        if (!errorText.empty())
            return false;
    }
    if (!key.empty())
        decoded = KaString(std::move(decoded)).decryptAES(key);
    value = classifyQuotedText(std::move(decoded));
    return true;
}

bool KaJsonDocument::ParseContext::parseLiteral(KaJsonValue& value) {
    const std::uint64_t start = position;
    while (position < size && isAsciiLetter(current()))
        ++position;
    const std::string_view word(data + start, position - start);
    if (data[start] == 'n') {
        if (word != "null")
            return fail(position, "Invalid literal, expected 'null'");
        value = KaJsonValue();
        return true;
    }
    if (word == "true" || word == "false") {
        value = KaJsonValue(word == "true");
        return true;
    }
    return fail(position, "Invalid boolean literal");
}

bool KaJsonDocument::ParseContext::parseNumber(KaJsonValue& value) {
    const std::uint64_t start = position;
    const char* const text = data;
    const std::uint64_t length = size;
    std::uint64_t p = position;
    const auto digitAt = [&](std::uint64_t at) { return at < length && isDigit(static_cast<unsigned char>(text[at])); };
    const auto failAt = [&](std::uint64_t at, const char* message) {
        position = at;
        return fail(at, message);
    };
    const bool negative = text[p] == '-';
    if (negative)
        ++p;
    if (!digitAt(p))
        return failAt(p, "Expected digit in number literal");
    if (text[p] == '0' && digitAt(p + 1))
        return failAt(p + 1, "Leading zeros are not allowed in JSON numbers");
    // The digits are summed while they are scanned: most numbers are then
    // converted without a second pass (see exactDecimal).
    std::uint64_t mantissa = 0;
    std::uint64_t digits = 0;
    const auto sumDigits = [&] {
        const std::uint64_t from = p;
        while (digitAt(p)) {
            mantissa = mantissa * 10 + static_cast<unsigned>(text[p] - '0');
            ++p;
        }
        digits += p - from;
        return p - from;
    };
    sumDigits();
    bool floating = false;
    std::uint64_t fractionDigits = 0;
    if (p < length && text[p] == '.') {
        ++p;
        if (!digitAt(p))
            return failAt(p, "Expected digit after decimal point");
        fractionDigits = sumDigits();
        floating = true;
    }
    std::int64_t exponent = 0;
    bool exponentFits = true;
    if (p < length && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p < length && (text[p] == '+' || text[p] == '-')) {
            negativeExponent = text[p] == '-';
            ++p;
        }
        if (!digitAt(p))
            return failAt(p, "Expected digit in exponent");
        const std::uint64_t from = p;
        while (digitAt(p)) {
            if (p - from < 6)
                exponent = exponent * 10 + (text[p] - '0');
            ++p;
        }
        exponentFits = p - from < 6;
        if (negativeExponent)
            exponent = -exponent;
        floating = true;
    }
    position = p;
    if (!floating && digits <= maxExactIntegerDigits) {
        const auto magnitude = static_cast<std::int64_t>(mantissa);
        value = KaJsonValue(negative ? -magnitude : magnitude);
        return true;
    }
    const char* begin = text + start;
    const char* end = text + p;
    if (floating) {
        double number = 0.0;
        if (exponentFits && digits <= maxExactMantissaDigits &&
            exactDecimal(mantissa, exponent - static_cast<std::int64_t>(fractionDigits), number)) {
            value = KaJsonValue(negative ? -number : number);
            return true;
        }
        if (!convertDoubleToken(begin, end, number))
            return fail(start, "Invalid floating-point number");
        value = KaJsonValue(number);
        return true;
    }
    std::int64_t number = 0;
    if (!convertIntegerToken(begin, end, number))
        return fail(start, "Invalid integer number");
    value = KaJsonValue(number);
    return true;
}

// An encrypted unquoted scalar: the token up to the next ']', '}', ',' or
// white space. Nothing when the token is empty.
std::optional<KaJsonValue> KaJsonDocument::ParseContext::readKeyedToken() {
    std::uint64_t end = position;
    while (end < size) {
        const unsigned char byte = static_cast<unsigned char>(data[end]);
        if (byte == ']' || byte == '}' || byte == ',' || isSpace(byte))
            break;
        ++end;
    }
    if (end == position)
        return std::nullopt;
    // The writer leaves null unencrypted, and "null" is never a cipher text.
    if (std::string_view(data + position, end - position) == "null") {
        position = end;
        return KaJsonValue();
    }
    KaString decrypted = KaString(data + position, end - position).decryptAES(key);
    position = end;
    return classifyDecryptedToken(std::move(decrypted));
}

KaJsonValue KaJsonDocument::parseJson(const KaString& text, std::uint64_t& position, const KaString& key,
                                      KaString& errorText) {
    // The builder's reference to the arena; the values made keep their own.
    struct ArenaScope {
        kajson::Arena* arena;
        const void* root = nullptr;
        ~ArenaScope() {
            arena->finishBuilding(root);
            arena->release();
        }
    } scope{kajson::Arena::create(2 * static_cast<std::size_t>(text.size()))};
    ParseContext context(text, position, key, errorText, *scope.arena);
    KaJsonValue root = context.parseDocument();
    if (errorText.empty())
        scope.root = kajson::Containers::recordOf(root);
    return root;
}

std::string KaJsonDocument::parseString(const KaString& text, std::uint64_t& position, KaString& errorText) {
    const char* data = text.data();
    const std::uint64_t size = text.size();
    // Decoded into a kept buffer and copied out once at its exact size: built
    // in place, a string would be regrown a few times on its way.
    std::vector<char> localBuffer;
    kajson::WorkList<char> buffer(localBuffer);
    std::vector<char>& result = buffer.items();
    ++position; // the opening quote
    for (;;) {
        const std::uint64_t runStart = position;
        position = kajson::plainRunEnd(data, position, size);
        result.insert(result.end(), data + runStart, data + position);
        if (position >= size) {
            reportError(errorText, text, size, "Unterminated string literal");
            return std::string();
        }
        const unsigned char byte = static_cast<unsigned char>(data[position]);
        if (byte == '"') {
            ++position;
            return std::string(result.data(), result.size());
        }
        if (byte < 0x20) {
            reportError(errorText, text, position, "Unescaped control character in string");
            return std::string();
        }
        // A backslash.
        ++position;
        if (position >= size) {
            reportError(errorText, text, size, "Invalid escape sequence in string");
            return std::string();
        }
        const char escape = data[position];
        ++position;
        switch (escape) {
        case '"':
        case '/':
        case '\\':
            result.push_back(escape);
            break;
        case 'b':
            result.push_back('\b');
            break;
        case 'f':
            result.push_back('\f');
            break;
        case 'n':
            result.push_back('\n');
            break;
        case 'r':
            result.push_back('\r');
            break;
        case 't':
            result.push_back('\t');
            break;
        case 'u': {
            const std::uint16_t unit = parseUnicodeEscapeSequence(text, position, errorText);
            if (!errorText.empty())
                return std::string();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                reportError(errorText, text, position, "Unexpected low surrogate without leading high surrogate");
                return std::string();
            }
            if (unit < 0xD800 || unit > 0xDFFF) {
                appendUtf8(result, unit);
                break;
            }
            if (position + 1 >= size || data[position] != '\\' || data[position + 1] != 'u') {
                reportError(errorText, text, position, "Missing low surrogate after high surrogate");
                return std::string();
            }
            position += 2;
            const std::uint16_t low = parseUnicodeEscapeSequence(text, position, errorText);
            if (!errorText.empty())
                return std::string();
            if (low < 0xDC00 || low > 0xDFFF) {
                reportError(errorText, text, position, "Invalid low surrogate in Unicode escape");
                return std::string();
            }
            appendUtf8(result, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
            break;
        }
        default:
            reportError(errorText, text, position - 1, "Invalid escape character in string");
            return std::string();
        }
    }
}

std::uint16_t KaJsonDocument::parseUnicodeEscapeSequence(const KaString& text, std::uint64_t& position,
                                                         KaString& errorText) {
    if (text.size() < 4 || position > text.size() - 4) {
        reportError(errorText, text, position, "Incomplete Unicode escape sequence");
        return 0;
    }
    std::uint16_t unit = 0;
    for (std::uint64_t i = position; i < position + 4; ++i) {
        const int digit = hexValue(static_cast<unsigned char>(text[i]));
        if (digit < 0) {
            reportError(errorText, text, i, "Invalid hex digit in Unicode escape");
            return 0;
        }
        unit = static_cast<std::uint16_t>((unit << 4) | digit);
    }
    position += 4;
    return unit;
}

void KaJsonDocument::reportError(KaString& errorText, const KaString& text, std::uint64_t index, const char* message) {
    if (!errorText.empty())
        return;
    const std::uint64_t from = index > 20 ? index - 20 : 0;
    const std::uint64_t to = std::min<std::uint64_t>(index + 20, text.size());
    errorText = message;
    errorText += " (index ";
    errorText += std::to_string(index);
    errorText += ") near \"";
    if (from < to)
        errorText.append(text.data() + from, to - from);
    errorText += '"';
}
