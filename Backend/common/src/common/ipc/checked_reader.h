#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

// A strict reader of the archive text that Boost's text_oarchive writes with
// no_header. Records load through their own serialize() routine, so the field
// order is declared once. Unlike Boost's reader it refuses class versions
// above 0, short texts, out-of-range numbers and flags other than 0/1, and it
// never reserves memory for a length or count the payload cannot hold.

namespace ServiceCommunication {

enum class MalformedReason : uint8_t {
    EarlyEnd,         // the payload ends before the record's last field
    BadToken,         // no number where one is due
    OutOfRange,       // a number too large (or negative) for its field
    BadFlag,          // a flag other than "0" or "1"
    ClassVersion,     // a class version above 0
    BadObjectNumber,  // a tracked object's number out of sequence
    TextTooLong,      // a text length past the end of the payload
    CountTooLarge,    // a list count larger than the rest of the payload
};

class MalformedPayload : public std::runtime_error {
public:
    MalformedPayload(MalformedReason reason, size_t offset);
    MalformedReason reason() const noexcept { return reason_; }
    size_t offset() const noexcept { return offset_; }

private:
    MalformedReason reason_;
    size_t offset_;
};

class CheckedIArchive {
public:
    using is_loading = std::true_type;
    using is_saving = std::false_type;

    explicit CheckedIArchive(std::string_view payload) noexcept : text_(payload) {}

    template <class T>
    CheckedIArchive& operator>>(T& value) {
        load(value);
        return *this;
    }
    template <class T>
    CheckedIArchive& operator&(T& value) {
        return *this >> value;
    }

    size_t position() const noexcept { return pos_; }

private:
    template <class T>
    struct IsVector : std::false_type {};
    template <class T, class A>
    struct IsVector<std::vector<T, A>> : std::true_type {};

    template <class T>
    void load(T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            value = loadFlag();
        } else if constexpr (std::is_enum_v<T>) {
            // Enumerations travel as int and take any value.
            static_assert(std::is_same_v<std::underlying_type_t<T>, int32_t>, "enumerations travel as int32");
            value = static_cast<T>(loadSigned32());
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
            static_assert(std::is_same_v<T, int32_t>, "signed fields are int32");
            value = loadSigned32();
        } else if constexpr (std::is_integral_v<T>) {
            value = static_cast<T>(loadUnsigned(std::numeric_limits<T>::max()));
        } else if constexpr (std::is_same_v<T, std::string>) {
            loadText(value);
        } else if constexpr (std::is_same_v<T, std::wstring>) {
            loadWideText(value);
        } else if constexpr (IsVector<T>::value) {
            beginObject(typeid(T));
            loadList(value);
        } else {
            beginObject(typeid(T));
            value.serialize(*this, 0u);
        }
    }

    template <class T, class A>
    void loadList(std::vector<T, A>& list) {
        const uint64_t count = loadUnsigned(std::numeric_limits<uint64_t>::max());
        // Every element takes at least one byte, so a larger count is a lie;
        // nothing is reserved up front either way.
        if (count > remaining()) fail(MalformedReason::CountTooLarge);
        loadUnsigned(std::numeric_limits<uint32_t>::max());  // item version, unused
        list.clear();
        for (uint64_t i = 0; i < count; ++i) {
            T item;
            load(item);
            list.push_back(std::move(item));
        }
    }

    bool loadFlag();
    int32_t loadSigned32();
    uint64_t loadUnsigned(uint64_t max);
    void loadText(std::string& text);
    void loadWideText(std::wstring& text);
    void beginObject(std::type_index type);

    void skipSpace() noexcept;
    size_t remaining() const noexcept { return text_.size() - pos_; }
    [[noreturn]] void fail(MalformedReason reason) const;

    struct SeenType {
        std::type_index type;
        bool tracked;
    };

    std::string_view text_;
    size_t pos_ = 0;
    std::vector<SeenType> seen_;
    uint32_t trackedObjects_ = 0;
};

// Loads one record from a whole payload; throws MalformedPayload. Whatever
// follows the record's last field is ignored.
template <class Record>
Record loadRecord(std::string_view payload) {
    Record record{};
    CheckedIArchive archive(payload);
    archive >> record;
    return record;
}

}  // namespace ServiceCommunication
