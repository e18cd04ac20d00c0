#pragma once

// Where the system's libcurl is: loaded only when an update image is fetched,
// so the start pays nothing for it and the libraries it brings along.
namespace darwin {

const char* curlLibrary();

}  // namespace darwin
