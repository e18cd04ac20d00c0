#pragma once

#include <sstream>
#include <string>

#include <boost/archive/codecvt_null.hpp>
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
    // The locale Boost would otherwise build for every archive (the classic
    // one with its null conversion), built once: building it cost more than
    // writing a small record.
    static const std::locale locale(std::locale::classic(), new boost::archive::codecvt_null<char>);
    std::ostringstream stream;
    stream.imbue(locale);
    boost::archive::text_oarchive archive(stream, kArchiveFlags | boost::archive::no_codecvt);
    archive << record;
    // Taken while the archive lives: closing it appends a line feed that
    // the other side must not receive.
    return stream.str();
}

}  // namespace ServiceCommunication
