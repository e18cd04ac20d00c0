#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/utils/output_chunks.h"

namespace {

// Feeds `input` through a pipe in writes of `chunk` bytes and collects the pieces.
std::vector<std::string> piecesOf(const std::string& input, size_t chunk) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        for (size_t at = 0; at < input.size(); at += chunk) {
            const size_t n = std::min(chunk, input.size() - at);
            EXPECT_EQ(::write(fds[1], input.data() + at, n), static_cast<ssize_t>(n));
        }
        ::close(fds[1]);
    });
    std::vector<std::string> pieces;
    OutputPieces reader(fds[0]);
    std::string piece;
    while (reader.next(piece)) pieces.push_back(piece);
    writer.join();
    ::close(fds[0]);
    return pieces;
}

}  // namespace

TEST(OutputPieces, LinesKeepTheirEndsAndLongLinesAreCut) {
    const std::string longLine(4095 * 2 + 10, 'x');
    const std::string exact(4094, 'y');  // with its "\n" exactly one full piece
    const std::string zeros("a\0b\n", 4);
    const std::string input = "one\r\n" + longLine + "\n" + exact + "\n" + zeros + "\ntail";
    const std::vector<std::string> expected = {"one\r\n",
                                               std::string(4095, 'x'),
                                               std::string(4095, 'x'),
                                               std::string(10, 'x') + "\n",
                                               exact + "\n",
                                               zeros,
                                               "\n",
                                               "tail"};
    // However the writer splits its output, the pieces come out the same.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, input.size()}) {
        EXPECT_EQ(piecesOf(input, chunk), expected) << "chunk " << chunk;
    }
}

TEST(OutputPieces, EmptyInputGivesNoPiece) {
    EXPECT_TRUE(piecesOf("", 1).empty());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    ::close(fds[0]);
    OutputPieces closed(fds[0]);  // a read error ends the input
    std::string piece;
    EXPECT_FALSE(closed.next(piece));
}
