// A small client of the daemon's socket, for tests and for a person: reads a
// script on standard input and prints what the daemon answers.
//
//   connect            open connection N (numbered from 1, in order)
//   send N ID TEXT     request ID with TEXT as payload (C escapes; "-" for
//                      none), then read and print its answer
//   write N HEX        write raw bytes (hex), read nothing
//   flood N ID SIZE    request ID announcing SIZE payload bytes and sending
//                      them (all "x"), then read and print its answer
//   fill N ID TEXT     request ID with TEXT over and over, reading nothing,
//                      until the socket takes nothing for 200 ms; prints
//                      "filled N"
//   read N [MS]        read and print one answer frame (a pushed notice),
//                      waiting MS of silence at most (60000 unless given)
//   close N            close connection N
//   adopt N FD         take an inherited descriptor FD as connection N
//   note TEXT          print "note TEXT" (tells a driver where the script is)
//   sleep MS
//
// Each answer prints as "answer N <text>" with the archive text C-escaped;
// "closed N" when the daemon closed the connection instead.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "common/ipc/framing.h"
#include "unix_socket.h"

using test_socket::connectTo;
using test_socket::writeAll;

namespace {

std::map<int, int> g_connections;

std::string unescape(const std::string& text) {
    if (text == "-") return {};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 's')
            out += ' ';
        else if (c == 't')
            out += '\t';
        else if (c == '0')
            out += '\0';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

std::string escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == ' ')
            out += "\\s";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}


void printAnswer(int n, int silenceMs = 60000) {
    const int fd = g_connections[n];
    int32_t length = 0;
    std::string text;
    if (test_socket::readExactly(fd, reinterpret_cast<char*>(&length), sizeof length, silenceMs) && length >= 0) {
        text.resize(static_cast<size_t>(length));
        if (test_socket::readExactly(fd, text.data(), text.size(), silenceMs)) {
            std::cout << "answer " << n << " " << escape(text) << std::endl;
            return;
        }
    }
    std::cout << "closed " << n << std::endl;
}


}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/var/run/K7ZQ2WXB5D.Kestrava.helper";
    std::string line;
    int next = 1;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        int n = 0;
        words >> verb;
        if (verb == "connect") {
            const int fd = connectTo(path);
            if (fd < 0) {
                std::cout << "refused " << next << std::endl;
                return 2;
            }
            g_connections[next++] = fd;
        } else if (verb == "send") {
            uint32_t id = 0;
            std::string payload;
            words >> n >> id >> payload;
            const auto frame = ServiceCommunication::requestFrame(id, static_cast<int32_t>(getpid()),
                                                                  unescape(payload));
            if (!frame || !writeAll(g_connections[n], *frame)) {
                std::cout << "closed " << n << std::endl;
                continue;
            }
            printAnswer(n);
        } else if (verb == "write") {
            std::string hex, bytes;
            words >> n >> hex;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            writeAll(g_connections[n], bytes);
        } else if (verb == "flood") {
            uint32_t id = 0;
            int32_t size = 0;
            words >> n >> id >> size;
            const CmdHeader header{id, static_cast<int32_t>(getpid()), size};
            bool written = writeAll(g_connections[n],
                                    std::string(reinterpret_cast<const char*>(&header), sizeof header));
            const std::string piece(65536, 'x');
            for (int32_t left = size; written && left > 0; left -= static_cast<int32_t>(piece.size()))
                written = writeAll(g_connections[n],
                                   piece.substr(0, static_cast<size_t>(std::min<int32_t>(left, 65536))));
            if (!written) {
                std::cout << "closed " << n << std::endl;
                continue;
            }
            printAnswer(n);
        } else if (verb == "fill") {
            uint32_t id = 0;
            std::string payload;
            words >> n >> id >> payload;
            const auto frame = ServiceCommunication::requestFrame(id, static_cast<int32_t>(getpid()),
                                                                  unescape(payload));
            for (size_t offset = 0; frame;) {
                const ssize_t sent = ::send(g_connections[n], frame->data() + offset, frame->size() - offset,
                                            MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent > 0) {
                    offset = (offset + static_cast<size_t>(sent)) % frame->size();
                    continue;
                }
                pollfd p{g_connections[n], POLLOUT, 0};
                if (sent == 0 || (errno != EAGAIN && errno != EINTR) || ::poll(&p, 1, 200) <= 0) break;
            }
            std::cout << "filled " << n << std::endl;
        } else if (verb == "read") {
            int silenceMs = 0;
            words >> n;
            if (!(words >> silenceMs)) silenceMs = 60000;
            printAnswer(n, silenceMs);
        } else if (verb == "close") {
            words >> n;
            ::close(g_connections[n]);
            g_connections.erase(n);
        } else if (verb == "adopt") {
            int fd = -1;
            words >> n >> fd;
            g_connections[n] = fd;
        } else if (verb == "note") {
            std::string text;
            std::getline(words, text);
            std::cout << "note" << text << std::endl;
        } else if (verb == "sleep") {
            int ms = 0;
            words >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    return 0;
}
