#include "output_chunks.h"

#include <unistd.h>

#include <cerrno>

bool OutputPieces::fill() {
    if (end_) return false;
    if (pos_ > 0) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        // End of input, or EIO once a terminal's last writer has gone.
        end_ = true;
        return false;
    }
}

bool OutputPieces::next(std::string& piece) {
    for (;;) {
        const size_t available = buffer_.size() - pos_;
        const size_t limit = available < kMaxPiece ? available : kMaxPiece;
        const size_t newline = buffer_.find('\n', pos_);
        size_t length = 0;
        if (newline != std::string::npos && newline - pos_ < limit)
            length = newline - pos_ + 1;
        else if (available >= kMaxPiece)
            length = kMaxPiece;
        if (length == 0 && !fill()) length = buffer_.size() - pos_;  // what is left at the end
        if (length == 0 && end_) return false;
        if (length > 0) {
            piece.assign(buffer_, pos_, length);
            pos_ += length;
            return true;
        }
    }
}
