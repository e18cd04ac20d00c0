#pragma once

#include <sstream>
#include <string>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

// Records travel as Boost text archives without the archive header.

namespace ServiceCommunication {

inline constexpr unsigned int kArchiveFlags = boost::archive::no_header;

// The record's text as it goes on the wire.
template <class Record>
std::string toArchiveText(const Record& record) {
    std::ostringstream stream;
    boost::archive::text_oarchive archive(stream, kArchiveFlags);
    archive << record;
    // Taken while the archive lives: closing it appends a line feed that
    // the other side must not receive.
    return stream.str();
}

}  // namespace ServiceCommunication
