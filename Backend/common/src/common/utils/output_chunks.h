#pragma once

#include <string>

// Reads a descriptor the way a line-oriented reader with a fixed buffer does:
// each piece is one line with its line end, or at most kMaxPiece bytes of a
// longer line. Bytes are passed on as read, zero bytes included.
class OutputPieces {
public:
    static constexpr size_t kMaxPiece = 4095;

    explicit OutputPieces(int fd) : fd_(fd) {}

    // The next piece; false at the end of the input or on a read error.
    bool next(std::string& piece);

private:
    bool fill();

    int fd_;
    std::string buffer_;
    size_t pos_ = 0;
    bool end_ = false;
};
