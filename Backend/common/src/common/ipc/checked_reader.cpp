#include "common/ipc/checked_reader.h"

#include <algorithm>
#include <cstring>

#include "common/utils/enum_name.h"

namespace ServiceCommunication {

namespace {

bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

std::string describe(MalformedReason reason, size_t offset) {
    return "malformed payload: " + std::string(enum_name::name(reason)) + " at byte " + std::to_string(offset);
}

}  // namespace

MalformedPayload::MalformedPayload(MalformedReason reason, size_t offset)
    : std::runtime_error(describe(reason, offset)), reason_(reason), offset_(offset) {}

void CheckedIArchive::fail(MalformedReason reason) const {
    throw MalformedPayload(reason, pos_);
}

void CheckedIArchive::skipSpace() noexcept {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
}

uint64_t CheckedIArchive::loadUnsigned(uint64_t max) {
    skipSpace();
    if (pos_ == text_.size()) fail(MalformedReason::EarlyEnd);
    if (!isDigit(text_[pos_])) fail(MalformedReason::BadToken);
    uint64_t value = 0;
    while (pos_ < text_.size() && isDigit(text_[pos_])) {
        const uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
        if (value > (max - digit) / 10) fail(MalformedReason::OutOfRange);
        value = value * 10 + digit;
        ++pos_;
    }
    return value;
}

int32_t CheckedIArchive::loadSigned32() {
    skipSpace();
    const bool negative = pos_ < text_.size() && text_[pos_] == '-';
    if (negative) ++pos_;
    // A space after the sign would be skipped by loadUnsigned; the sign must
    // touch its digits.
    if (negative && pos_ < text_.size() && !isDigit(text_[pos_])) fail(MalformedReason::BadToken);
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    const uint64_t magnitude = loadUnsigned(limit);
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

bool CheckedIArchive::loadFlag() {
    skipSpace();
    if (pos_ == text_.size()) fail(MalformedReason::EarlyEnd);
    const char c = text_[pos_];
    const bool followedByDigit = pos_ + 1 < text_.size() && isDigit(text_[pos_ + 1]);
    if ((c != '0' && c != '1') || followedByDigit) fail(MalformedReason::BadFlag);
    ++pos_;
    return c == '1';
}

void CheckedIArchive::loadText(std::string& text) {
    const uint64_t length = loadUnsigned(std::numeric_limits<uint64_t>::max());
    if (pos_ == text_.size() && length == 0) {
        // An empty last text whose separator was dropped.
        text.clear();
        return;
    }
    if (pos_ == text_.size() || length > remaining() - 1) fail(MalformedReason::TextTooLong);
    ++pos_;  // the one separator character, whatever it is
    text.assign(text_.data() + pos_, static_cast<size_t>(length));
    pos_ += static_cast<size_t>(length);
}

void CheckedIArchive::loadWideText(std::wstring& text) {
    static_assert(sizeof(wchar_t) == 4, "wide texts travel as UTF-32 code units");
    const uint64_t length = loadUnsigned(std::numeric_limits<uint64_t>::max());
    if (pos_ == text_.size() && length == 0) {
        text.clear();
        return;
    }
    if (pos_ == text_.size() || length > (remaining() - 1) / sizeof(wchar_t)) fail(MalformedReason::TextTooLong);
    ++pos_;
    text.resize(static_cast<size_t>(length));
    std::memcpy(text.data(), text_.data() + pos_, text.size() * sizeof(wchar_t));
    pos_ += text.size() * sizeof(wchar_t);
}

void CheckedIArchive::beginObject(std::type_index type) {
    auto seen = std::find_if(seen_.begin(), seen_.end(), [&](const SeenType& s) { return s.type == type; });
    if (seen == seen_.end()) {
        // First occurrence in this archive: tracking flag and class version.
        const bool tracked = loadFlag();
        if (loadUnsigned(std::numeric_limits<uint32_t>::max()) > 0) fail(MalformedReason::ClassVersion);
        seen = seen_.insert(seen_.end(), SeenType{type, tracked});
    }
    if (seen->tracked) {
        // Boost numbers tracked objects in load order; any other number
        // would refer back to an object already read and leave this one
        // unfilled.
        if (loadUnsigned(std::numeric_limits<uint32_t>::max()) != trackedObjects_)
            fail(MalformedReason::BadObjectNumber);
        ++trackedObjects_;
    }
}

}  // namespace ServiceCommunication
