#pragma once

#include <optional>
#include <string>

#include <boost/property_tree/ptree.hpp>

// Reading task definitions in tests, with readers that share nothing with the installer:
// glibc's iconv for the text encoding and Boost's XML reader for the document.
namespace tna::testing {

// The text of a file of UTF-16 little-endian bytes after a byte-order mark, as UTF-8;
// nullopt when the mark is missing or the bytes do not decode.
std::optional<std::string> DecodeUtf16File(const std::string& bytes);

// `xml` as a tree (attributes under "<xmlattr>"); throws boost::property_tree::ptree_error
// when it is not well-formed.
boost::property_tree::ptree ParseXml(const std::string& xml);

}  // namespace tna::testing
